// The machine facts the CPU node reports, and the one operation built on them: applying the board's
// address to eth0.
#include "hub/lifecycle/machine_facts.h"

#include <cstdio>

#include "hub/core/log.h"
#include "hub/core/platform.h"

std::atomic<std::uint8_t> CPU_hw_major_revision{0};
std::atomic<std::uint8_t> CPU_hw_minor_revision{0};
std::atomic<std::uint8_t> CPU_sw_major_revision{0};
std::atomic<std::uint8_t> CPU_sw_minor_revision{0};
std::atomic<std::uint16_t> CPU_sw_revision{0};
std::atomic<DateTime> Start_Time{DateTime{}};
std::atomic<std::uint8_t> MachineCfg{0};
std::atomic<std::uint32_t> MyIp{0};
std::atomic<std::uint32_t> MyNm{0};

namespace {

// The dotted form's numbers, most significant byte first.
unsigned octet(std::uint32_t value, unsigned which) { return (value >> (24 - 8 * which)) & 0xFFu; }

void print_address(const char *label, std::uint32_t value)
{
    out_printf("%s: %08x; %u.%u.%u.%u\n", label, value, octet(value, 0), octet(value, 1), octet(value, 2),
               octet(value, 3));
}

} // namespace

void reconf_ethernet()
{
    // One load each, so the prints and the command agree even while a new address is being stored.
    const std::uint32_t ip = MyIp.load();
    const std::uint32_t nm = MyNm.load();
    print_address("Ip", ip);
    print_address("Netmask", nm);
    // Built from the four numbers alone: nothing from the bus reaches the shell but digits and points.
    char command[32];
    std::snprintf(command, sizeof command, "ifconfig eth0 %u.%u.%u.%u\n", octet(ip, 0), octet(ip, 1),
                  octet(ip, 2), octet(ip, 3));
    out_printf("%s", command);
    (void)sys().shell(command);
}
