// Ethernet self-test while no PC is connected, and the recovery of a transmitter that stopped sending.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hub/core/log.h"
#include "hub/core/platform.h"
#include "hub/lifecycle/machine_facts.h"
#include "hub/pc/pc.h"

namespace {

// Only the interface's packet count is watched: what the datagram carries means nothing.
constexpr std::size_t TestDatagramSize = 512;

// Closes the test socket on every way out of the test.
class UdpSocket {
  public:
    UdpSocket() : fd_(sys().socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {}
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;
    ~UdpSocket() { close(); }
    int fd() const { return fd_; }
    void close()
    {
        if (fd_ >= 0)
            (void)sys().close_socket(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

} // namespace

int read_tx_packet()
{
    const int counter = sys().open_file(Paths.tx_packets, O_RDONLY, 0);
    if (counter < 0)
        return -1;
    char word[32] = {};
    const ssize_t n = sys().read_file(counter, word, sizeof word - 1);
    (void)sys().close_file(counter);
    const unsigned long long value = n > 0 ? std::strtoull(word, nullptr, 10) : 0;
    // The counter is 64-bit on newer kernels and reaches 2^32 - 1 on the board's own 32-bit kernel:
    // read at full width (a long is 32 bits on the board and would stick at its maximum), then keep
    // the low 32 bits, which loses nothing, as only equality of two readings matters.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

namespace {

// Why the MAC tool must not run, or nullptr. /dev/shm is writable by everyone on the board and the tool
// runs as root through the shell: only a regular file with one name (not a link to one) that only root
// can change.
const char *mac_tool_refusal(const char *path)
{
    struct stat st = {};
    if (sys().lstat(path, &st) != 0)
        return "is missing";
    if (const char *why = shared_place_refusal(st, 0); why != nullptr)
        return why;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "is writable by group or others";
    return nullptr;
}

} // namespace

void SetMac()
{
    out_puts("Run the Mac Address Procedure");
    if (const char *why = mac_tool_refusal(Paths.mac_tool); why != nullptr)
        always_printf("Mac Address Procedure skipped: %s %s\n", Paths.mac_tool, why);
    else
        sys().shell(Paths.mac_tool);
    sys().sleep_seconds(1);
}

// The dotted form of an address held most significant byte first.
std::string dotted(std::uint32_t value)
{
    return strprintf("%u.%u.%u.%u", (value >> 24) & 0xFFu, (value >> 16) & 0xFFu, (value >> 8) & 0xFFu,
                     value & 0xFFu);
}

void reset_eth()
{
    // The driver's reload takes eth0's address away. Without one from the CPU node (after every restart
    // of the daemon, until the node sends it again) the address the board's own scripts gave eth0 is
    // what lets a PC in and the next self-test send: read now, put back after.
    std::uint32_t own_ip = 0;
    std::uint32_t own_nm = 0;
    const bool had_own = sys().interface_address("eth0", &own_ip, &own_nm) == 0 && own_ip != 0;

    // Results are not looked at: a recovery that did not take shows up as the next blocked test.
    sys().shell("ifconfig eth0 down");
    sys().sleep_seconds(1);
    sys().shell("rmmod gianfar_driver");
    sys().sleep_seconds(1);
    sys().shell("insmod /mnt/nand/lib/gianfar_driver.ko");
    sys().sleep_seconds(1);
    SetMac();
    if (MyIp.load() != 0) {
        always_printf("Ethernet recovery: eth0 gets the address from the CPU node\n");
        reconf_ethernet();
    } else if (had_own) {
        const std::string address = dotted(own_ip);
        const std::string netmask = dotted(own_nm);
        always_printf(
            "Ethernet recovery: no address from the CPU node, eth0 gets its own back: %s netmask %s\n",
            address.c_str(), netmask.c_str());
        const std::string command = "ifconfig eth0 " + address + " netmask " + netmask + "\n";
        (void)sys().shell(command.c_str());
    } else {
        always_printf(
            "Ethernet recovery: no address from the CPU node and none on eth0 before: eth0 has none\n");
    }
    sys().sleep_seconds(3);
}

int eth_tx_test()
{
    UdpSocket sock;
    if (sock.fd() < 0) {
        report_error("socket");
        return -1;
    }

    const int broadcast = 1;
    if (sys().setsockopt(sock.fd(), SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast) != 0) {
        report_error("setsockopt (SO_BROADCAST)");
        return -2;
    }

    struct sockaddr_in destination = {};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(Paths.eth_test_port);
    if (::inet_aton(Paths.eth_test_address, &destination.sin_addr) == 0) {
        err_printf("inet_aton() failed\n");
        return -3;
    }

    const int before = read_tx_packet();
    static const std::uint8_t datagram[TestDatagramSize] = {};
    ssize_t sent = -1;
    do
        sent = sys().sendto(sock.fd(), datagram, sizeof datagram, 0,
                            reinterpret_cast<struct sockaddr *>(&destination), sizeof destination);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        report_error("sendto()");
        return -4;
    }

    sys().sleep_seconds(1);
    const int after = read_tx_packet();
    if (after == before) {
        // Not held across the recovery, which takes the interface away beneath it.
        sock.close();
        out_printf("\n***   eth Error. Device is blocked!!!   ***\n\n");
        reset_eth();
        return -5;
    }
    return 100;
}
