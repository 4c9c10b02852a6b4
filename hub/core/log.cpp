// One place for the logging rules, so every diagnostic follows the same channel order and settings.
#include "hub/core/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hub/core/hub_cfg.h"
#include "hub/core/platform.h"

namespace {

// Formats into a 256-byte stack buffer first; when the text is longer, vsnprintf still returns its
// full length, so a second pass fills a string of that size. For example, a 300-character result
// gives n = 300: the string is made 301 bytes for the terminator, then cut back to 300. A format
// error returns an empty string.
__attribute__((format(printf, 1, 0))) std::string vformat(const char *fmt, va_list ap)
{
    va_list again;
    // The first vsnprintf uses up `ap`, so the second pass needs this untouched copy.
    va_copy(again, ap);
    char small[256];
    // Every caller has started the list (HUB_FORMAT_ARGS) before it gets here.
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return {};
    }
    // When n equals 256 the text does not fit, because the terminator needs one more byte.
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        return std::string(small, static_cast<size_t>(n));
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, again);
    va_end(again);
    text.resize(static_cast<size_t>(n));
    return text;
}

} // namespace

// Declares `ap` and `text` in the caller's scope, so it can appear once per function and only
// where `fmt` is the last named parameter.
#define HUB_FORMAT_ARGS(text, fmt)                                                                           \
    va_list ap;                                                                                              \
    va_start(ap, fmt);                                                                                       \
    const std::string text = vformat(fmt, ap);                                                               \
    va_end(ap)

void log_printf(const char *fmt, ...)
{
    // Skips formatting entirely when neither channel would take the text.
    if (!Hub_Config.verbose && !Hub_Config.syslog)
        return;
    HUB_FORMAT_ARGS(text, fmt);
    if (Hub_Config.verbose)
        sys().write_stdout(text);
    if (Hub_Config.syslog)
        sys().write_syslog(text);
}

void log_puts(const char *text)
{
    if (!Hub_Config.verbose && !Hub_Config.syslog)
        return;
    // The line end is added once, so both channels get the same text.
    const std::string line = std::string(text) + "\n";
    if (Hub_Config.verbose)
        sys().write_stdout(line);
    if (Hub_Config.syslog)
        sys().write_syslog(line);
}

void log_syslog(const char *fmt, ...)
{
    if (!Hub_Config.syslog)
        return;
    HUB_FORMAT_ARGS(text, fmt);
    sys().write_syslog(text);
}

void out_printf(const char *fmt, ...)
{
    HUB_FORMAT_ARGS(text, fmt);
    sys().write_stdout(text);
}

void out_puts(const char *text) { sys().write_stdout(std::string(text) + "\n"); }

void always_printf(const char *fmt, ...)
{
    HUB_FORMAT_ARGS(text, fmt);
    sys().write_stdout(text);
    if (Hub_Config.syslog)
        sys().write_syslog(text);
}

void log_block(const std::vector<std::string> &both) { log_block(both, both); }

void log_block(const std::vector<std::string> &out, const std::vector<std::string> &syslog)
{
    if (Hub_Config.verbose)
        for (const std::string &text : out)
            sys().write_stdout(text);
    if (Hub_Config.syslog)
        for (const std::string &text : syslog)
            sys().write_syslog(text);
}

std::string strprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    return text;
}

void report_error(const char *text)
{
    // strerror_r and the write may change errno, so it is restored and the caller sees it as
    // before.
    const int saved = errno;
    char buf[128];
    // The GNU form may return a static string rather than `buf`, so its return value is used.
    const char *description = strerror_r(saved, buf, sizeof buf); // the GNU form: thread-safe
    sys().write_stderr(std::string(text) + ": " + description + "\n");
    errno = saved;
}

void err_printf(const char *fmt, ...)
{
    HUB_FORMAT_ARGS(text, fmt);
    sys().write_stderr(text);
}

void end_daemon()
{
    // _Exit runs no atexit handlers or static destructors, so buffered output is flushed by hand
    // first.
    sys().flush_logs();
    std::fflush(nullptr);
    std::_Exit(1);
}
