// pelorin-host: the stand-in for the SCADA host. Loads the driver, resolves its services and runs
// commands on one driver instance (see docs/host.md).
//
//     pelorin-host [--driver PATH] [--settings FILE] [--flat] [--no-registry] COMMAND [ARGS...]
//     pelorin-host --driver build/lib/libpelorin.so demo
//     pelorin-host --settings site.conf start \; status \; stop
//     pelorin-host run script.txt

#include "host/CHostCommands.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// ../lib/libpelorin.so relative to the directory of this executable.
std::string DefaultDriverPath()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "../lib/libpelorin.so";
    std::string exe(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash);
    return dir + "/../lib/libpelorin.so";
}

int Main(int argc, char** argv)
{
    CHostCommands::SOptions options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "pelorin-host: " << name << " needs a value\n";
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--driver") {
            const char* v = value("--driver");
            if (!v) return CHostCommands::kUsage;
            options.driverPath = v;
        } else if (arg == "--settings") {
            const char* v = value("--settings");
            if (!v) return CHostCommands::kUsage;
            options.settingsPath = v;
        } else if (arg == "--flat") {
            options.mode = EInstanceMode::Flat;
        } else if (arg == "--no-registry") {
            options.offerRegistry = false;
        } else if (arg == "--help" || arg == "-h") {
            CHostCommands::PrintUsage(std::cout);
            return CHostCommands::kOk;
        } else if (arg == "--") {
            ++i;
            break;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            std::cerr << "pelorin-host: unknown option " << arg << "\n";
            CHostCommands::PrintUsage(std::cerr);
            return CHostCommands::kUsage;
        } else {
            break;
        }
    }
    if (i >= argc) {
        CHostCommands::PrintUsage(std::cerr);
        return CHostCommands::kUsage;
    }
    if (options.driverPath.empty()) options.driverPath = DefaultDriverPath();

    std::string line;
    for (; i < argc; ++i) {
        if (!line.empty()) line += ' ';
        line += argv[i];
    }
    int rc = CHostCommands::kOk;
    {
        CHostCommands commands(options, std::cout, std::cerr);
        rc = commands.CheckOptions();
        if (rc == CHostCommands::kOk) rc = commands.RunLine(line);
    } // the session stops the driver and closes the library here
    std::cout.flush();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "pelorin-host: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "pelorin-host: unexpected failure\n";
    }
    return CHostCommands::kFailed;
}
