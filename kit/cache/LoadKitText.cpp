/*
 * Looks up the text of a kit tag or browse folder by its numeric id in a constant table compiled
 * into the driver. FindKitText does a binary search and hands out a pointer into the table, or
 * null. LoadKitText builds on it: it copies the text into a string of its own, limits its length
 * and puts the caller's fallback in place of a text that is not there. The search relies on the
 * order of the table, which is checked at compile time. Nothing here changes at run time, so
 * lookups need no lock and no setup call.
 */
#include "kit/cache/LoadKitText.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// One row of the table. It holds just a number and a pointer, so the whole table can be a
// compile-time constant, which the order check below depends on. A member that needs construction
// at run time, such as a std::string holding a long text, would break that.
struct SKitText {
    // The search key, which must be unique and larger than the id of the row before. Gaps between
    // ids are allowed, since the search compares ids and does not use them as an index.
    std::uint32_t id;
    // Points to a string literal, so it stays valid for the whole run and is not to be freed. Long
    // texts are written as several adjacent literals that the compiler joins into one, which is
    // why a piece that ends in the middle of a sentence must keep its trailing space.
    const char* text;
};

// The driver's own string table (English): the descriptions of the kit tags and their browse folders.
// Ids 53000 to 53010 have no text. Sorted by id.
constexpr SKitText kKitTexts[] = {
    {50002, "Reports the status of the physical layer"},
    {50003, "Sets one or more configuration parameters"},
    {50004, "Sets the physical layer online/offline"},
    {50005,
     "Defines the type of physical interface used by the driver: \"Serial\", \"Modem\", \"Ethernet\" or "
     "\"RAS\""},
    {50006, "Defines the physical layer timeout (in milliseconds; 1 second = 1000)."},
    {50007, "TRUE to start the driver offline, FALSE to start the driver online."},
    {50008,
     "Controls the Connection management mode: 0 = automatic mode (the driver manages the connection); 1 = "
     "manual mode (the application manages the connection)"},
    {50009,
     "TRUE to enable the driver to recover lost connections, FALSE to make the driver go OFFLINE when a "
     "connection is lost."},
    {50010,
     "Number of seconds to wait between two reconnection tries. NOTE: the first reconnection is done "
     "immediately after the connection is lost."},
    {50011,
     "TRUE to define a maximum number of reconnection tries. If all reconnections fail the driver will be "
     "placed OFFLINE. If set to FALSE the driver will try until a reconnection succeedes."},
    {50012,
     "Number of reconnection tries before aborting the reconnection. For example, if you specify 1, then "
     "the driver will try only one reconnection when the connection is lost. If it fails the driver will "
     "be placed OFFLINE."},
    {50013,
     "TRUE to enable, FALSE to disable inactivity detection. The physical layer will be disconnected if "
     "inactive for a period of time. It is considered inactive only if it capable of sending data but does "
     "not receive any data back."},
    {50014,
     "Number of seconds for the inactivity check. If the physical layer is inactive for this period of "
     "time then it will be disconnected."},
    {50015, "Put TRUE to enable, and FALSE to disable log generation."},
    {50016, "String defining the log filename."},
    {50017, "The number of the local serial port: 1 = COM1; 2 = COM2; 3 = COM3; etc"},
    {50018, "Specify the serial port baud rate. Example: 9600"},
    {50019,
     "Specify the number of data bits for the serial port configuration. Possible values are: 5 = 5 data "
     "bits; 6 = 6 data bits; 7 = 7 data bits; 8 = 8 data bits"},
    {50020,
     "Specify the number of stop bits for the serial port configuration. Possible values are: 1 = one stop "
     "bit; 2 = one and ½ stop bits; 3 = two stop bits"},
    {50021,
     "Specify the parity for the serial port configuration. Possible values are: \"Even\", \"None\", "
     "\"Odd\", \"Mark\" or \"Space\""},
    {50022,
     "Indicates how the driver will handle the RTS signal: \"OFF\" = RTS always OFF; \"ON\" = RTS always "
     "ON; \"Toggle\" = turn RTS ON when transmitting data, and OFF when not transmitting"},
    {50023, "Indicates how the driver will handle the DTR signal: \"OFF\" = DTR always OFF; \"ON\" = DTR always ON"},
    {50024,
     "Number of milliseconds to delay after turning RTS ON, but before sending the data. This option is "
     "available only when RTS is \"Toggle\" and WaitCTS is FALSE."},
    {50025,
     "Number of milliseconds to delay after sending the last byte through the serial, and before turning "
     "OFF the RTS signal. Available only when RTS is \"Toggle\" and WaitCTS is FALSE."},
    {50026,
     "Number of milliseconds to wait for the CTS signal. After RTS is turned ON a timer is started to wait "
     "for the CTS signal, if this timer expires the driver aborts sending bytes through the serial port. "
     "Available only when RTS is \"Toggle\" and WaitCTS is TRUE."},
    {50027,
     "TRUE to make the driver wait for the CTS signal before sending bytes when RTS is turned ON. "
     "Available only when the RTS option is set to \"Toggle\"."},
    {50028,
     "Defines a delay (in microseconds, millionths of a second) between each byte sent on the serial "
     "interface. If the delay is 0, then the whole packet will be sent at once."},
    {50029,
     "FALSE if the modem should not accept incoming calls (the driver acts as a master), TRUE to enable "
     "receiving calls (the driver acts as a slave)."},
    {50030,
     "The phone number to use in dial commands. For example: \"0w01234566\" (the 'w' forces the modem to "
     "wait for a dial tone)"},
    {50031,
     "The modem ID number. This ID is created by windows, and used internally to identify the modem within "
     "the list of devices installed in the computer. You should not rely on the ID being valid if the "
     "modem is reinstalled or if you run the application on another computer. NOTE: It is strongly "
     "recommended to set this parameter to 0, indicating that the driver should use the first modem "
     "available."},
    {50032,
     "The IP address of the destination device, dotted or as the device's host name. For example: "
     "\"192.168.0.10\" or \"rtu1.plant.local\""},
    {50033, "IP port number in the destination device (used together with the Main IP)."},
    {50034,
     "TRUE to enable the backup IP address. If connecting to the main IP fails then the driver will try to "
     "use the backup address. FALSE to disable using the backup IP address."},
    {50035,
     "The alternate IP address of the destination device (used when the Main IP fails), dotted or as the "
     "device's host name. For example: \"192.168.0.11\" or \"rtu1-backup.plant.local\""},
    {50036, "Alternate IP port number in the destination device (used together with the Backup IP)."},
    {50037,
     "TRUE to enable pinging the destination device IP address before trying to connect the socket. The "
     "socket connect timeout cannot be controlled, so pinging the address before connecting is a fast way "
     "to detect if the connection will fail. FALSE will disable pinging."},
    {50038, "Number of milliseconds to wait for a ping response."},
    {50039, "Maximum number of ping tries (minimum is 1, includes the first ping)."},
    {50040, "Defines the transport protocol: \"TCP\" = TCP/IP; \"UDP\" = use UDP/IP"},
    {50041,
     "FALSE if the driver should not accept incoming connections (the driver acts as a master), TRUE to "
     "enable receiving incoming connections (the driver acts as a slave)."},
    {50042, "Number of the IP Port used by the driver to listen to connections."},
    {50043,
     "The AT command sent through the socket to make the RAS device dial on the current RAS channel. For "
     "example: \"ATDT0123456789\""},
    {50044, "Number of seconds to wait for the \"CONNECT\" message in response to the AT command."},
    {50045, "The phone number to be called"},
    {50046, "Makes the call"},
    {50047, "Reports the current modem status"},
    {50048, "Indicates if the modem is connected"},
    {50049, "Hangs up the current call"},
    {50050, "Indicates the current baud rate"},
    {50051, "Indicates if the modem is currently connecting"},
    {50052, "General"},
    {50053, "Modem"},
    {50054, "Ethernet"},
    {50055, "Indicates/selects the current IP (primary or backup)"},
    {50056, "Toggles the active IP (primary <-> backup)"},
    {50057, "Parameters"},
    {50058,
     "This block returns driver events generated by various sources in the Talvik (see the Talvik "
     "documentation for a list of all possible events). The block timeStamp property is the time when the "
     "event occurred."},
    {50059, "The type of event:  0 = information;  1 = warning;  2 = error"},
    {50060,
     "Identifies the source that generated the event:  0 = the driver generated the event;  -1 = Talvik "
     "generic event;  -2 = serial interface event;  -3 = modem interface event;  -4 = ethernet interface "
     "event;  -5 = RAS interface event"},
    {50061,
     "The event number (depends on the source). Please check the Talvik documentation for a list of "
     "possible events."},
    {50062, "A string containing a description for the event."},
    {50063, "Talvik specific tags"},
    {50064, "General Tags"},
    {50065, "Tags that control the Modem interface"},
    {50066, "Tags that control the Ethernet interface"},
    {50067, "Configuration parameters for the Talvik (modifyable when the driver is offline)"},
    {50068, "Defines a delay (in miliseconds, thousands of a second) between each frame sent on the serial interface."},
    {50069,
     "Enables 'echo' supression, assumes every byte sent on the serial interface will generate an 'echo' "
     "in the receive direction."},
    {50070,
     "Enables 'echo' supression, assumes every byte sent on the ethernet inferface will generate an 'echo' "
     "in the receive direction."},
    {50071, "Enables the local port configuration for the Main IP."},
    {50072, "Configures the local IP Port number to be used when connecting to the Main IP."},
    {50073, "Enables the local port configuration for the Backup IP."},
    {50074, "Configures the local IP Port number to be used when connecting to the Backup IP."},
    {50075, "Enables the listen port to be shared with other drivers or processes."},
    {50076,
     "Forces the driver to listen to connections only on the specified IP. Leave it blank to listen on all "
     "network interfaces."},
};

// Compares each row with the one before it, which is enough to prove the order of the whole table.
// It must stay constexpr, and so must the table, or the assertion below could not use it.
constexpr bool IsSortedById()
{
    // Starts at 1 because each pass looks back at i - 1; from 0 that index would wrap around, as
    // std::size_t is unsigned.
    for (std::size_t i = 1; i < std::size(kKitTexts); ++i) {
        // Equal ids fail as well as falling ones. With 50005 entered twice, the comparison 50005
        // >= 50005 is true and the result is false; otherwise the second row could never be found.
        if (kKitTexts[i - 1].id >= kKitTexts[i].id) return false;
    }
    return true;
}
// A row added in the wrong place stops the build here. Without this check the binary search could
// miss ids that are in the table, and the only sign would be a fallback or an empty text at run
// time.
static_assert(IsSortedById());

} // namespace

// Returns the table's own pointer, not a copy: the caller must not free it and may keep it as long
// as it likes. Null means that no row has this id, so the result has to be tested before use.
const char* FindKitText(std::uint32_t id)
{
    // Finds the first row whose id is not less than the one asked for, halving the range each
    // time, so the 75 rows take about seven comparisons. The lambda compares a row with a bare
    // number, which saves building a dummy row for the key.
    const auto it = std::lower_bound(std::begin(kKitTexts), std::end(kKitTexts), id,
                                     [](const SKitText& entry, std::uint32_t key) { return entry.id < key; });
    // The search gives a place even when the id is absent, so both tests are needed. Id 53000 lies
    // past the last row, 50076, and gives the end, which must not be dereferenced; that is why
    // this test comes first. Id 1 stops at the first row, 50002, whose id differs. Both return
    // null.
    if (it == std::end(kKitTexts) || it->id != id) return nullptr;
    return it->text;
}

// Gives the caller a string of its own and does not report a missing text as an error: with no row
// and no fallback the result is simply empty. A caller that must tell a missing text from an empty
// one should use FindKitText.
std::string LoadKitText(std::uint32_t id, const char* fallback)
{
    std::string text;
    // Id 0 stands for no text, so the search is skipped and the fallback applies at once.
    if (id != 0) {
        // The limit counts char units, as strlen does, not visible characters: the ½ in text 50020
        // takes two of them in UTF-8. The texts now in the table are all shorter than the limit,
        // so they are copied whole.
        if (const char* found = FindKitText(id)) text.assign(found, std::min<std::size_t>(std::strlen(found), kKitTextMax));
    }
    // Tests the text and not the id, so id 0, an unknown id and a row with an empty text all end
    // up with the fallback. The null test is needed because a std::string must not be assigned
    // from a null pointer.
    if (text.empty() && fallback) text = fallback;
    return text;
}
