// A company set up from a description, the real host on it and the run's I/C and G/L objects.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/real_host.h"
#include "ic/icgl.h"
#include "support/company_fixture.h"

namespace itpost::testing {

struct IcglEnv {
    explicit IcglEnv(const nlohmann::ordered_json& description) : company(description) {
        if (!company.ok()) return;
        host = std::make_unique<RealHost>(company.hostOptions());
        icgl = std::make_unique<ICGL>(*host);
    }
    bool ready() const { return icgl != nullptr; }

    // The records of a file as the store holds them, each in the bytes of its record.
    std::vector<std::string> records(const std::string& file) {
        std::vector<std::string> out;
        host->store().forEach(company.dataDirectory() + "/" + file,
                              [&](const std::uint8_t* r, std::size_t n, std::int32_t) {
                                  out.emplace_back(reinterpret_cast<const char*>(r), n);
                              });
        return out;
    }

    CompanyFixture company;
    std::unique_ptr<RealHost> host;
    std::unique_ptr<ICGL> icgl;
};

}  // namespace itpost::testing
