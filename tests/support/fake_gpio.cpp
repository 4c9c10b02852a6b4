// A simulated board GPIO device for in-process tests.
#include "fake_gpio.h"

#include <cerrno>
#include <cstring>

// Stores the temperature answer and its result together, so one call fully defines the next read,
// and the request count keeps going from earlier calls.
void FakeGpio::set_temperature(std::uint8_t half_degrees, int result)
{
    std::lock_guard lock(mu_);
    temperature_ = half_degrees;
    temperature_result_ = result;
}

int FakeGpio::temperature_requests()
{
    std::lock_guard lock(mu_);
    return temperature_requests_;
}

// Sets both the bytes and the failure countdown, dropping any failures left from an earlier call;
// mac_requests_ is not reset. With failures_first 3, requests one to three fail and the fourth
// succeeds, so mac_requests() reads 4.
void FakeGpio::set_mac(std::array<std::uint8_t, 6> bytes, int failures_first)
{
    std::lock_guard lock(mu_);
    mac_ = bytes;
    mac_failures_left_ = failures_first;
}

int FakeGpio::mac_requests()
{
    std::lock_guard lock(mu_);
    return mac_requests_;
}

std::vector<FakeGpio::LineRequest> FakeGpio::line_requests()
{
    std::lock_guard lock(mu_);
    return lines_;
}

void FakeGpio::on_line_request(std::function<void(LineRequest)> hook)
{
    std::lock_guard lock(mu_);
    line_hook_ = std::move(hook);
}

void FakeGpio::set_port(std::array<std::uint32_t, 2> words, int result)
{
    std::lock_guard lock(mu_);
    // Only the first two words are filled and the other two zeroed, and port_bytes_ goes back to
    // two words' size, so every later read and write copies 8 bytes.
    port_ = {words[0], words[1], 0, 0};
    port_bytes_ = sizeof words;
    port_result_ = result;
}

std::vector<std::array<std::uint32_t, 2>> FakeGpio::port_writes()
{
    std::lock_guard lock(mu_);
    std::vector<std::array<std::uint32_t, 2>> narrow;
    // Every write is kept as four words; only the first two of each are returned here.
    for (const auto &w : port_writes_)
        narrow.push_back({w[0], w[1]});
    return narrow;
}

void FakeGpio::set_wide_port(std::array<std::uint32_t, 4> words)
{
    std::lock_guard lock(mu_);
    port_ = words;
    port_bytes_ = sizeof words;
    port_result_ = 0;
}

std::vector<std::array<std::uint32_t, 4>> FakeGpio::wide_port_writes()
{
    std::lock_guard lock(mu_);
    return port_writes_;
}

int FakeGpio::port_reads()
{
    std::lock_guard lock(mu_);
    return port_reads_;
}

void FakeGpio::on_port_read(std::function<void(int)> hook)
{
    std::lock_guard lock(mu_);
    port_hook_ = std::move(hook);
}

int FakeGpio::ioctl(unsigned long request, void *arg)
{
    // A unique_lock, because the line and port branches release it before their hooks run, so a
    // hook can call back into this device without deadlocking on mu_.
    std::unique_lock lock(mu_);
    switch (request) {
    case GPIO_READ_TEMPERATURE:
        temperature_requests_++;
        // Any nonzero result is returned as it is, with errno EIO, and the caller's byte is left
        // untouched.
        if (temperature_result_ != 0) {
            errno = EIO;
            return temperature_result_;
        }
        *static_cast<std::uint8_t *>(arg) = temperature_;
        return 0;
    case GPIO_READ_MAC:
        mac_requests_++;
        // Each failing request uses up one failure; once the countdown reaches zero every later
        // request succeeds.
        if (mac_failures_left_ > 0) {
            mac_failures_left_--;
            errno = EIO;
            return -1;
        }
        std::memcpy(arg, mac_.data(), mac_.size());
        return 0;
    case GPIO_SET_BITS:
    case GPIO_RESET_BITS: {
        std::uint32_t mask = 0;
        std::memcpy(&mask, arg, sizeof mask);
        lines_.push_back({request, mask});
        // The hook is copied while locked, so a concurrent on_line_request cannot change it while
        // it runs.
        const std::function<void(LineRequest)> hook = line_hook_;
        lock.unlock();
        if (hook)
            hook({request, mask});
        return 0;
    }
    case GPIO_READ_PORT: {
        // The count is taken under the lock and handed to the hook, so the hook sees this read's
        // number even if another read follows at once.
        const int reads = ++port_reads_;
        const int result = port_result_;
        if (result == 0)
            std::memcpy(arg, port_.data(), port_bytes_);
        else
            errno = EIO;
        const std::function<void(int)> hook = port_hook_;
        lock.unlock();
        if (hook)
            hook(reads);
        return result;
    }
    case GPIO_WRITE_PORT: {
        std::array<std::uint32_t, 4> words = {};
        // Copies port_bytes_ from the caller (8 or 16 bytes), and the result becomes the port's
        // content, so the next read returns what was last written.
        std::memcpy(words.data(), arg, port_bytes_);
        port_writes_.push_back(words);
        port_ = words;
        return 0;
    }
    default:
        // Unknown request codes get ENOTTY, as a driver answers an ioctl it does not know.
        errno = ENOTTY;
        return -1;
    }
}
