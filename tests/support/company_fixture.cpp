#include "support/company_fixture.h"

#include <fstream>
#include <sstream>

#include "ic/company.h"

namespace itpost::testing {

nlohmann::ordered_json LoadCompanyDescription(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nlohmann::ordered_json::object();
    std::ostringstream text;
    text << in.rdbuf();
    return nlohmann::ordered_json::parse(text.str(), nullptr, false);
}

std::int32_t DefaultRunDate() {
    return HostDateFromCivil(2026, 3, 16);
}

CompanyFixture::CompanyFixture(const nlohmann::ordered_json& description) {
    setUp(description.dump());
}

CompanyFixture::CompanyFixture(const std::string& descriptionText) {
    setUp(descriptionText);
}

void CompanyFixture::setUp(const std::string& text) {
    data_ = temp_.file("company");
    ok_ = SetupCompany(text, data_, error_) == 0;
}

RealHostOptions CompanyFixture::hostOptions(std::int32_t runDate) const {
    RealHostOptions o;
    o.dataDirectory = data_;
    o.fixedDate = runDate;
    o.fixedTime = ClockTime{10, 30};
    o.presenter = PresenterMode::kOff;
    return o;
}

}  // namespace itpost::testing
