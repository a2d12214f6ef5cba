// Headless Chromium for the tests of the rejected entries page: a run of its own (its DOM dumped,
// or a screenshot), and a page driven through the DevTools protocol over a pipe, where the test
// clicks with the mouse, types with the keyboard, reloads, and receives what the page downloads.
#pragma once
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace itpost::testing {

// The browser's binary; empty when it is not installed.
std::string ChromiumBinary();

struct BrowserRun {
    int status = -1;
    bool timedOut = false;
    std::string out, err;
};

// The command line of a headless Chromium with a throwaway profile of its own in dir, no
// network (every host name unknown, every request through a proxy that is not there).
std::vector<std::string> ChromiumArgs(const TempDir& dir, const std::string& tag);

// Runs the browser on pageArgs in a process group of its own, ended whole when it takes longer
// than two minutes.
BrowserRun Chromium(const TempDir& dir, const std::vector<std::string>& pageArgs);

std::string FileUrl(const std::string& path, const std::string& fragment = "");

// The page's DOM once its script has run, opened at the fragment.
std::string DumpDom(const TempDir& dir, const std::string& page, const std::string& fragment);

// Where the tests keep what they show of the page: the build directory's test-artefacts.
std::string ArtefactDirectory();

// A page in headless Chromium driven through its DevTools protocol over a pipe (messages of
// JSON, each ended by a NUL, on the browser's descriptors 3 and 4).
class DevToolsPage {
  public:
    DevToolsPage(const TempDir& dir, const std::string& url);
    ~DevToolsPage();
    DevToolsPage(const DevToolsPage&) = delete;
    DevToolsPage& operator=(const DevToolsPage&) = delete;
    bool attached() const { return !session_.empty(); }

    // The value of a script run in the page (its result returned by value).
    nlohmann::json evaluate(const std::string& script);
    // Waits until the page's script has made it ready (at most a minute).
    bool ready();
    // A click of the mouse's left button in the middle of the element a selector finds (scrolled
    // into view first); false when there is no such element.
    bool click(const std::string& selector);
    // Typing into the focused element, as a keyboard would: the text replaces what is selected.
    void type(const std::string& text);
    // Ctrl+A: everything in the focused input selected, so that typing replaces it.
    void selectAll();
    // A key pressed and let go ("Backspace", "Enter", "Tab").
    void press(const std::string& key);
    // The page opened again (in a new tab of the same browser, its local storage as the page
    // left it), and ready again.
    bool reload();
    // Another page, in a new tab of the same browser (the local storage as the page left it),
    // ready.
    bool navigate(const std::string& url);
    // Downloads go to directory.
    void allowDownloads(const std::string& directory);
    // A picture of the page as it stands, of the size width x height: the bytes of a PNG file.
    std::string screenshot(int width, int height);

  private:
    nlohmann::json call(const std::string& method, const nlohmann::json& params,
                        const std::string& session = "");

    pid_t pid_ = -1;
    int write_ = -1, read_ = -1;
    int id_ = 0;
    std::string target_, session_;
    std::string buffer_;
};

}  // namespace itpost::testing
