/*
 * Runs sheets modally and answers message boxes raised meanwhile. For an outermost sheet, RunSheet
 * first probes the display and then secures the QApplication, in that order, before any widget
 * exists. It then pushes the sheet's script on m_scripts, blocks in the view until the sheet ends,
 * and pops it again. MessageBox reads the top of that stack, so a box raised during a scripted
 * sheet is answered by its script and not shown on screen.
 */
#include "ui/qt/CQtBackend.h"

#include "ui/qt/CQtSheetView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace pelorin_ui;

namespace {

// An unset variable and an empty one both give "", so callers need only test for empty.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Cuts the text to fit: with size 8 at most 7 bytes are copied and the zero goes to index 7. The
// explicit zero is needed because strncpy writes none when the text fills the space.
void CopyError(const std::string& text, char* error, int size)
{
    if (!error || size <= 0) return;
    std::strncpy(error, text.c_str(), static_cast<std::size_t>(size - 1));
    error[size - 1] = '\0';
}

// Connects to a Unix socket (abstract when the path starts with '@').
bool UnixSocketAnswers(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, which leaves a zero byte after it in the cleared
    // structure.
    if (path.size() >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    // The length covers just the bytes of the path. An abstract name includes every byte counted,
    // so passing the full structure size would add zeros to the name and look for a different
    // socket.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    if (!path.empty() && path[0] == '@') address.sun_path[0] = '\0';
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(fd);
    return ok;
}

// The process locale before Qt touched it, set back at the end of the scope.
class CLocaleKeeper {
public:
    CLocaleKeeper()
    {
        // A null locale only queries. The result is copied because later setlocale calls may
        // overwrite the string it points to.
        const char* current = std::setlocale(LC_ALL, nullptr);
        m_saved = current ? current : "C";
    }
    CLocaleKeeper(const CLocaleKeeper&) = delete;
    CLocaleKeeper& operator=(const CLocaleKeeper&) = delete;
    ~CLocaleKeeper() { std::setlocale(LC_ALL, m_saved.c_str()); }

private:
    std::string m_saved;
};

// QApplication keeps references to argc and argv for as long as it lives, so these need static
// storage and not a function's locals.
int g_argc = 1;
char g_name[] = "pelorin";
char* g_argv[] = {g_name, nullptr};

} // namespace

// Fills reason only when it returns false. Platforms that need no local server pass at once;
// otherwise the Wayland or X socket is tried.
bool CQtBackend::ProbeDisplay(std::string& reason)
{
    const std::string platform = Env("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal" || platform == "vnc") return true;
    // With no platform named, Wayland is probed only if DISPLAY is empty; when both variables are
    // set the X display is tried.
    if (platform.rfind("wayland", 0) == 0 || (platform.empty() && !Env("WAYLAND_DISPLAY").empty() && Env("DISPLAY").empty())) {
        std::string socket = Env("WAYLAND_DISPLAY");
        if (socket.empty()) socket = "wayland-0";
        // A relative name lies in the runtime directory: "wayland-0" with /run/user/1000 becomes
        // /run/user/1000/wayland-0.
        if (socket[0] != '/') socket = Env("XDG_RUNTIME_DIR") + "/" + socket;
        if (UnixSocketAnswers(socket)) return true;
        reason = "no Wayland display answers at " + socket;
        return false;
    }
    if (!platform.empty() && platform.rfind("xcb", 0) != 0) return true; // a platform we cannot probe
    const std::string display = Env("DISPLAY");
    if (display.empty()) {
        reason = "DISPLAY is not set";
        return false;
    }
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) {
        reason = "DISPLAY '" + display + "' is not a display name";
        return false;
    }
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix") return true; // a display over the network: Qt will tell
    std::string number = display.substr(colon + 1);
    // Drops the screen number: ":1.0" leaves "1", and ":1" stays "1" because a failed find keeps
    // the whole string.
    number = number.substr(0, number.find('.'));
    if (UnixSocketAnswers("/tmp/.X11-unix/X" + number) || UnixSocketAnswers("@/tmp/.X11-unix/X" + number)) return true;
    reason = "no X display answers at " + display;
    return false;
}

// Widgets may be used only on the application object's thread, so an existing one is accepted only
// if it belongs to the caller's thread and is a QApplication.
int CQtBackend::EnsureApplication(std::string& error)
{
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        if (existing->thread() != QThread::currentThread()) {
            error = "the process's Qt application object lives on another thread";
            return kUiWrongThread;
        }
        if (!qobject_cast<QApplication*>(existing)) {
            error = "the process's Qt application object has no widgets";
            return kUiFailed;
        }
        return kUiOk;
    }
    // Made once and kept: the library stays loaded for the life of the process.
    new QApplication(g_argc, g_argv);
    return kUiOk;
}

int CQtBackend::RunSheet(ISheetModel* sheet, std::uint64_t parent, IScriptRunner* script, char* error, int errorSize)
{
    if (!sheet) return kUiFailed;
    CLocaleKeeper locale;
    // A sheet opened inside another, or over a modal widget, skips the display and application
    // checks. A sheet without a script still pushes a null entry, so it counts as running here.
    const bool nested = !m_scripts.empty() || (QApplication::instance() && QApplication::activeModalWidget());
    if (!nested) {
        std::string reason;
        if (!ProbeDisplay(reason)) {
            CopyError(reason, error, errorSize);
            return kUiNoDisplay;
        }
        const std::string platform = Env("QT_QPA_PLATFORM");
        // With nobody able to see or close the window, the modal loop would never end.
        if (!script && (platform == "offscreen" || platform == "minimal")) {
            CopyError("QT_QPA_PLATFORM=" + platform + " needs a script", error, errorSize);
            return kUiNoDisplay;
        }
        std::string failure;
        const int rc = EnsureApplication(failure);
        if (rc != kUiOk) {
            CopyError(failure, error, errorSize);
            return rc;
        }
    }
    m_scripts.push_back(script);
    {
        // The inner scope destroys the view before its script is popped and before the model is
        // cancelled below.
        CQtSheetView view(*sheet, script);
        if (parent && !nested && QGuiApplication::platformName() == "xcb") {
            // winId() forces the native window into being; until then windowHandle() is null and
            // there is nothing to attach to the parent.
            view.winId();
            if (QWindow* host = QWindow::fromWinId(static_cast<WId>(parent))) {
                if (view.windowHandle()) view.windowHandle()->setTransientParent(host);
            }
        }
        view.Run();
    }
    m_scripts.pop_back();
    // If the loop ended with the model still open, it is cancelled, so the caller does not get
    // back a sheet awaiting input. The kUiOk below says that the sheet ran, not how it was closed.
    if (sheet->IsOpen()) sheet->UserCancel();
    return kUiOk;
}

int CQtBackend::MessageBox(const char* text, const char* caption, int type)
{
    IScriptRunner* script = m_scripts.empty() ? nullptr : m_scripts.back();
    const bool yesNo = (type & 0xF) == kMbYesNo;
    if (script) {
        const int answer = script->AnswerMessageBox(text, caption, type);
        // A negative value means the script gave no answer; the declining one is used.
        if (answer < 0) return yesNo ? kIdNo : kIdCancel;
        return answer;
    }
    if (!QApplication::instance()) return yesNo ? kIdNo : kIdCancel;
    CLocaleKeeper locale;
    QMessageBox box(QApplication::activeModalWidget());
    box.setWindowTitle(QString::fromUtf8(caption && *caption ? caption : "Pelorin"));
    box.setText(QString::fromUtf8(text ? text : ""));
    box.setIcon((type & kMbIconExclamation) ? QMessageBox::Warning : (yesNo ? QMessageBox::Question : QMessageBox::Information));
    box.setStandardButtons(yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok);
    const int result = box.exec();
    if (yesNo) return result == QMessageBox::Yes ? kIdYes : kIdNo;
    return kIdOk;
}

void CQtBackend::WaitCursor(int on)
{
    if (!QApplication::instance()) return;
    if (on) {
        // Counts the cursors pushed here, so a surplus "off" cannot pop another owner's. After on,
        // on, off the count is 1 and the wait cursor stays.
        ++m_waitCursor;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (m_waitCursor > 0) {
        --m_waitCursor;
        QApplication::restoreOverrideCursor();
    }
}
