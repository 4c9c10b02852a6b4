// A simulated board GPIO device: temperature, MAC address, output lines and the port record, each
// answer settable and every request recorded, so tests can see what the daemon and the tool asked for.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "fake_platform.h"
#include "hub/gpio/gpio.h"

// Thread-safe: the GPIO thread and the test thread use it at once.
class FakeGpio final : public FakeDevice {
  public:
    // One recorded line request: GPIO_SET_BITS or GPIO_RESET_BITS with its mask.
    struct LineRequest {
        unsigned long request;
        std::uint32_t mask;
        bool operator==(const LineRequest &) const = default;
    };

    // GPIO_READ_TEMPERATURE stores `half_degrees` and returns `result` (nonzero: nothing stored).
    void set_temperature(std::uint8_t half_degrees, int result = 0);
    int temperature_requests();

    // GPIO_READ_MAC fails `failures_first` times, then stores `bytes` (byte 0 = last octet).
    void set_mac(std::array<std::uint8_t, 6> bytes, int failures_first = 0);
    int mac_requests();

    std::vector<LineRequest> line_requests();
    // Runs (outside the device's lock) after every line request: a test's look at the moment.
    void on_line_request(std::function<void(LineRequest)> hook);

    // GPIO_READ_PORT fills the record with `words` and returns `result`; GPIO_WRITE_PORT records what
    // it was given and makes it the port's new content.
    void set_port(std::array<std::uint32_t, 2> words, int result = 0);
    std::vector<std::array<std::uint32_t, 2>> port_writes();
    // A driver whose port record is four words: each read fills four, each write takes four.
    void set_wide_port(std::array<std::uint32_t, 4> words);
    std::vector<std::array<std::uint32_t, 4>> wide_port_writes();
    int port_reads();
    // Runs (outside the device's lock) after every port read: a test's way to act at a given pass.
    void on_port_read(std::function<void(int reads)> hook);

    int ioctl(unsigned long request, void *arg) override;

  private:
    std::mutex mu_;
    std::uint8_t temperature_ = 0;
    int temperature_result_ = 0;
    int temperature_requests_ = 0;
    std::array<std::uint8_t, 6> mac_ = {};
    int mac_failures_left_ = 0;
    int mac_requests_ = 0;
    std::vector<LineRequest> lines_;
    std::array<std::uint32_t, 4> port_ = {};
    std::size_t port_bytes_ = 2 * sizeof(std::uint32_t);
    int port_result_ = 0;
    int port_reads_ = 0;
    std::vector<std::array<std::uint32_t, 4>> port_writes_;
    std::function<void(int)> port_hook_;
    std::function<void(LineRequest)> line_hook_;
};
