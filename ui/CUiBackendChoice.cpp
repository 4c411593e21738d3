/*
 * Turns environment variables into a backend and an optional script for the setup sheet. Choose
 * settles the name first, then loads the script, and only then picks the in-process backend or
 * loads the Qt library, so a bad script stops the choice before Qt is loaded. Failures come back
 * as false with a text for the log.
 */
#include "ui/CUiBackendChoice.h"

#include "platform/Numbers.h"

#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace {

// An unset variable reads as empty, so callers treat unset and empty alike.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string CUiBackendChoice::OwnDirectory()
{
    Dl_info info{};
    // Asks the dynamic linker which loaded file contains this very function. Without an answer,
    // the current directory stands in.
    if (!dladdr(reinterpret_cast<void*>(&CUiBackendChoice::OwnDirectory), &info) || !info.dli_fname) return ".";
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The mutex guards the shared pointer. Only success is remembered, so a later call after a failure
// tries again.
pelorin_ui::IUiBackend* CUiBackendChoice::LoadQtBackend(std::string& error)
{
    static std::mutex lock;
    static pelorin_ui::IUiBackend* backend = nullptr;
    static std::string loadError;
    std::lock_guard hold(lock);
    if (backend) return backend;
    const std::string path = OwnDirectory() + "/libpelorin-ui-qt.so";
    // Kept for the life of the process: Qt cannot be unloaded and loaded again.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* text = dlerror();
        error = "drvDriverDialog: the Qt backend cannot be loaded: " + std::string(text ? text : path);
        return nullptr;
    }
    auto entry = reinterpret_cast<pelorin_ui::FnUiBackendEntry>(dlsym(handle, pelorin_ui::kUiEntryPointName));
    // A missing entry point and an entry point that returns null for this ABI version end in the
    // same error.
    backend = entry ? entry(pelorin_ui::kUiAbiVersion) : nullptr;
    if (!backend) {
        error = "drvDriverDialog: " + path + " is not a setup backend of this version";
        return nullptr;
    }
    return backend;
}

bool CUiBackendChoice::LoadScript(std::string& error)
{
    const std::string path = Env("PELORIN_UI_SCRIPT");
    // Having no script is a success here; Choose decides whether one is required.
    if (path.empty()) return true;
    auto script = std::make_unique<CUiScript>();
    std::string parseError;
    if (!script->LoadFile(path, parseError)) {
        error = "drvDriverDialog: " + parseError;
        return false;
    }
    script->SetTranscript(Env("PELORIN_UI_TRANSCRIPT"));
    script->SetScreenshotDir(Env("PELORIN_UI_SCREENSHOT_DIR"));
    std::uint32_t watchdog = 0;
    // Text that does not parse, 0 and values above 3600000 leave the watchdog as it was. The upper
    // bound also keeps the cast to int in range.
    if (platform::ParseUInt32(Env("PELORIN_UI_WATCHDOG_MS"), watchdog) && watchdog > 0 && watchdog <= 3600000) {
        script->SetWatchdogMs(static_cast<int>(watchdog));
    }
    m_script = std::move(script);
    return true;
}

bool CUiBackendChoice::Choose(std::string& error)
{
    std::string name = Env("PELORIN_UI_BACKEND");
    if (name.empty()) {
        const bool display = !Env("DISPLAY").empty() || !Env("WAYLAND_DISPLAY").empty() || !Env("QT_QPA_PLATFORM").empty();
        name = display ? "qt" : "none";
    }
    if (name == "none") {
        error = kNoDisplayMessage;
        return false;
    }
    if (name != "qt" && name != "script") {
        error = "drvDriverDialog: PELORIN_UI_BACKEND '" + name + "' is none of qt, script, none";
        return false;
    }
    if (!LoadScript(error)) return false;
    if (name == "script") {
        if (!m_script) {
            error = "drvDriverDialog: the script backend needs PELORIN_UI_SCRIPT";
            return false;
        }
        // Points into this object, which must therefore outlive any use of the backend.
        m_backend = &m_scriptBackend;
        return true;
    }
    const std::string platformName = Env("QT_QPA_PLATFORM");
    // These Qt platforms draw no visible window, so without a script nobody could close the sheet.
    if (!m_script && (platformName == "offscreen" || platformName == "minimal")) {
        error = "drvDriverDialog: QT_QPA_PLATFORM=" + platformName + " shows nothing to a user; it needs PELORIN_UI_SCRIPT";
        return false;
    }
    m_backend = LoadQtBackend(error);
    return m_backend != nullptr;
}
