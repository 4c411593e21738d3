#pragma once
// The TCP simulation redirect of the Ethernet and RAS channels: machine-wide values (the registry store,
// platform::CRegistryStore, key "Software\Norvane Software\Talvik") that send every connection to a
// simulator, and the framing of what the channel sends there. Both messages go out raw (not counted,
// not dumped, no echo check):
//
//     after each connect:  "SYMXX:" N(32-bit little-endian) <N octets: the settings value serialised,
//                                                              secret settings blanked>
//     before every frame:  "SYMTX:" length(32-bit little-endian)         (the frame follows separately)
//
// Values (read anew at every connection attempt):
//     EnableTCPSimulation  dword   non-zero enables
//     SimulatorPort        dword   optional: the configured port when absent, of another type, or above 65535
//     SimulatorIP          string  optional (up to 1024 octets): the configured address when absent,
//                                  of another type, or empty

#include "kit/IOCom.h"
#include "morvel/morvel.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CBuffer;

namespace platform {
class CRegistryStore;
}

class CTcpSimulation {
public:
    static constexpr const char* kRegistryKey = "Software\\Norvane Software\\Talvik";
    static constexpr const char* kValueEnable = "EnableTCPSimulation";
    static constexpr const char* kValuePort = "SimulatorPort";
    static constexpr const char* kValueAddress = "SimulatorIP";
    static constexpr std::size_t kMaxAddressOctets = 1024;

    static constexpr const char kConfigurationTag[] = "SYMXX:";
    static constexpr const char kFrameTag[] = "SYMTX:";
    static constexpr std::size_t kTagLength = 6;
    // Tag and 32-bit count.
    static constexpr std::size_t kHeaderLength = 10;

    // What the store asks for.
    struct SRedirect {
        bool enabled = false;
        bool portGiven = false;
        std::uint16_t port = 0;
        // SimulatorPort was a dword that is no port number (it is then not used).
        bool portInvalid = false;
        std::uint32_t rawPort = 0;
        bool addressGiven = false;
        std::string address;
    };

    // The redirect of a loaded store (nothing enabled when the values are absent).
    static SRedirect ReadRedirect(const platform::CRegistryStore& store);

    // The 10-octet header of a frame of length octets.
    static void BuildFrameHeader(std::uint32_t length, std::uint8_t (&out)[kHeaderLength]);
    // Blanks the value of every secret setting (IsSecretSetting) in a settings value: a text becomes
    // the empty text, a number 0 of its type, anything else the empty text. The names stay, so the
    // record keeps its layout; the copy that goes to the simulator carries no secret. False when a
    // value could not be changed.
    static bool BlankSecrets(HVALUE configuration);
    // The configuration message of the settings value into out (replacing its content): S_OK; S_FALSE
    // (out empty) when the value serialises to nothing; E_OUTOFMEMORY; E_FAIL when serialising failed.
    static HRESULT BuildConfigurationMessage(HVALUE configuration, CBuffer& out);
};
