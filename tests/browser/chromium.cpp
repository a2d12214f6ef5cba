#include "browser/chromium.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/cli_run.h"
#include "support/host_devices.h"

namespace itpost::testing {

using Json = nlohmann::json;

std::string ChromiumBinary() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

// Runs headless Chromium on its own throwaway profile with no network (every host name unknown,
// every request through a proxy that is not there), in a process group of its own that is ended
// whole when it takes longer than it may.
// The command line of a headless Chromium with a throwaway profile of its own in dir.
std::vector<std::string> ChromiumArgs(const TempDir& dir, const std::string& tag) {
    std::vector<std::string> args = {ChromiumBinary(),
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-extensions",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--no-pings",
                                     "--hide-scrollbars",
                                     "--host-resolver-rules=MAP * ~NOTFOUND",
                                     "--proxy-server=127.0.0.1:9",
                                     "--user-data-dir=" + dir.makeDirectory(tag + "-profile")};
    // The sandbox cannot start as root; as anyone else it stays.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    return args;
}

BrowserRun Chromium(const TempDir& dir, const std::vector<std::string>& pageArgs) {
    static int runs = 0;
    const std::string tag = "chromium" + std::to_string(++runs);
    std::vector<std::string> args = ChromiumArgs(dir, tag);
    args.insert(args.end(), pageArgs.begin(), pageArgs.end());
    const std::string out = dir.file(tag + ".out"), err = dir.file(tag + ".err");
    const pid_t pid = testing::StartProgram(dir, tag, std::move(args), true);
    BrowserRun r;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int ws = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &ws, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > until) {
            r.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &ws, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);  // what it left running of its own group
    if (!r.timedOut && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    r.out = ReadWholeFile(out);
    r.err = ReadWholeFile(err);
    return r;
}

std::string FileUrl(const std::string& path, const std::string& fragment) {
    return "file://" + path + (fragment.empty() ? "" : "#" + fragment);
}

DevToolsPage::DevToolsPage(const TempDir& dir, const std::string& url) {
    std::vector<std::string> args = ChromiumArgs(dir, "devtools");
    args.push_back("--remote-debugging-pipe");
    args.push_back(url);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int toBrowser[2], fromBrowser[2];
    if (::pipe(toBrowser) != 0 || ::pipe(fromBrowser) != 0) return;
    const std::string err = dir.file("devtools.err");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDWR);
        if (e < 0 || null < 0) ::_exit(126);
        // 3 and 4 may be taken by the pipes themselves: move them out of the way first.
        const int in = ::fcntl(toBrowser[0], F_DUPFD, 10);
        const int out = ::fcntl(fromBrowser[1], F_DUPFD, 10);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(e, 2);
        ::dup2(in, 3);
        ::dup2(out, 4);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    write_ = toBrowser[1];
    read_ = fromBrowser[0];
    // The page's target, and a session on it.
    const Json targets = call("Target.getTargets", Json::object());
    for (const Json& t : targets["result"]["targetInfos"])
        if (t["type"] == "page") {
            const Json attached =
                call("Target.attachToTarget", {{"targetId", t["targetId"]}, {"flatten", true}});
            session_ = attached["result"].value("sessionId", "");
            target_ = t["targetId"].get<std::string>();
        }
}

DevToolsPage::~DevToolsPage() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(write_);
    ::close(read_);
}

Json DevToolsPage::evaluate(const std::string& script) {
    const Json r =
        call("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}}, session_);
    return r["result"]["result"].value("value", Json());
}

bool DevToolsPage::ready() {
    for (int i = 0; i < 600; ++i) {
        if (evaluate("document.documentElement.getAttribute('data-state')") == "ready") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool DevToolsPage::click(const std::string& selector) {
    const Json at =
        evaluate("(function () { var e = document.querySelector(" + Json(selector).dump() +
                 "); if (!e) return null; e.scrollIntoView({block: 'center'});"
                 " var r = e.getBoundingClientRect();"
                 " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    if (!at.is_array()) return false;
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
        Json params = {{"type", type}, {"x", at[0]}, {"y", at[1]}};
        if (std::string(type) != "mouseMoved") {
            params["button"] = "left";
            params["clickCount"] = 1;
        }
        call("Input.dispatchMouseEvent", params, session_);
    }
    return true;
}

void DevToolsPage::type(const std::string& text) {
    call("Input.insertText", {{"text", text}}, session_);
}

void DevToolsPage::selectAll() {
    for (const char* type : {"keyDown", "keyUp"}) {
        Json params = {{"type", type},
                       {"modifiers", 2},
                       {"key", "a"},
                       {"code", "KeyA"},
                       {"windowsVirtualKeyCode", 65}};
        if (std::string(type) == "keyDown") params["commands"] = Json::array({"selectAll"});
        call("Input.dispatchKeyEvent", params, session_);
    }
}

void DevToolsPage::press(const std::string& key) {
    const int code = key == "Backspace" ? 8
                     : key == "Tab"     ? 9
                     : key == "Enter"   ? 13
                     : key == "Escape"  ? 27
                                        : 0;
    for (const char* type : {"rawKeyDown", "keyUp"})
        call("Input.dispatchKeyEvent",
             {{"type", type}, {"key", key}, {"code", key}, {"windowsVirtualKeyCode", code}},
             session_);
}

bool DevToolsPage::reload() {
    const Json url = evaluate("location.href");
    return url.is_string() && navigate(url.get<std::string>());
}

// This browser hands a document's local storage to the next document of the origin when it
// gets round to it, sometimes never (seen within the tab and across tabs, with edits made a
// moment before, and after another process had read them). So the page goes to a new tab whose
// documents start with the storage exactly as the page left it, written before their own
// scripts run: what a reload finds where the browser keeps up.
bool DevToolsPage::navigate(const std::string& url) {
    const Json held = evaluate(
        "(function () { var o = {}; for (var i = 0; i < localStorage.length; ++i) {"
        " var k = localStorage.key(i); o[k] = localStorage.getItem(k); } return o; })()");
    const Json made = call("Target.createTarget", {{"url", "about:blank"}});
    const std::string target = made["result"].value("targetId", "");
    if (target.empty()) return false;
    const Json attached = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
    const std::string session = attached["result"].value("sessionId", "");
    if (session.empty()) return false;
    call("Page.enable", Json::object(), session);
    call("Page.addScriptToEvaluateOnNewDocument",
         {{"source", "(function () { if (location.protocol !== 'file:') return; var s = " +
                         (held.is_object() ? held : Json::object()).dump() +
                         "; localStorage.clear();"
                         " Object.keys(s).forEach(function (k) { localStorage.setItem(k, s[k]); });"
                         " })()"}},
         session);
    call("Page.navigate", {{"url", url}}, session);
    if (!target_.empty()) call("Target.closeTarget", {{"targetId", target_}});
    target_ = target;
    session_ = session;
    return ready();
}

void DevToolsPage::allowDownloads(const std::string& directory) {
    call("Browser.setDownloadBehavior", {{"behavior", "allow"}, {"downloadPath", directory}});
}

std::string DevToolsPage::screenshot(int width, int height) {
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}},
         session_);
    const Json shot = call("Page.captureScreenshot", {{"format", "png"}}, session_);
    const std::string base64 = shot["result"].value("data", "");
    std::string png(base64.size() / 4 * 3 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                                  reinterpret_cast<const unsigned char*>(base64.data()),
                                  static_cast<int>(base64.size()));
    if (n < 0) return {};
    png.resize(static_cast<std::size_t>(n));
    // The block's padding decodes to zero bytes at its end.
    std::size_t pad = 0;
    while (pad < 2 && pad < base64.size() && base64[base64.size() - 1 - pad] == '=') ++pad;
    png.resize(png.size() - pad);
    return png;
}

Json DevToolsPage::call(const std::string& method, const Json& params, const std::string& session) {
    Json message = {{"id", ++id_}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    const std::string bytes = message.dump() + std::string(1, '\0');
    if (::write(write_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return Json();
    // Events come in between; the answer is the message of the same id.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        const std::size_t nul = buffer_.find('\0');
        if (nul == std::string::npos) {
            pollfd p{read_, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(read_, chunk, sizeof chunk);
            if (n <= 0) return Json();
            buffer_.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        Json answer = Json::parse(buffer_.substr(0, nul), nullptr, false);
        buffer_.erase(0, nul + 1);
        if (answer.is_object() && answer.value("id", -1) == id_) return answer;
    }
    return Json();
}
// The page's DOM once its script has run, opened at the fragment.
std::string DumpDom(const TempDir& dir, const std::string& page, const std::string& fragment) {
    const BrowserRun r = Chromium(dir, {"--dump-dom", FileUrl(page, fragment)});
    EXPECT_FALSE(r.timedOut) << "chromium took longer than two minutes";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("data-state=\"ready\""), std::string::npos)
        << "the page's script did not run to its end\n"
        << r.err.substr(0, 4000);
    return r.out;
}

// Where the tests keep what they show of the page: the build directory's test-artefacts.
std::string ArtefactDirectory() {
    const std::string dir =
        std::filesystem::path(ITPOST_BINARY).parent_path().string() + "/test-artefacts";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace itpost::testing
