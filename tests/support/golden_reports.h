// CPU node frames and the PC message each becomes, shared by the tests that reach the reports through
// the receive routing and those that call the report routines themselves, so both hold the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hub/report/report.h"
#include "hub/wire/pc_frame.h"
#include "support/fake_platform.h"

// Bytes of the 72-byte message at an offset.
struct GoldenField {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};

struct GoldenReport { // NOLINT(clang-analyzer-optin.performance.Padding): a test table, read in order
    const char *name;
    CanFrame frame;
    void (*report)(const CanFrame *); // the report routine the receive routing hands the frame to
    std::uint16_t event;
    std::vector<GoldenField> fields; // from a message image of zeros
    int ack;                         // acknowledge code queued for the CPU node; -1: none
    const char *log;                 // on standard output and as one syslog record when verbose; "": none
};

// One frame each, sent as one message: the exam parameters, test selection, DAP, counter and on/off
// time reports.
inline const std::vector<GoldenReport> &golden_frame_reports()
{
    static const std::vector<GoldenReport> cases = {
        {.name = "exam parameters: big-endian word and single bytes",
         .frame = can_frame(0x217, {1, 2, 0x03, 0x04, 5, 6, 7}),
         .report = tcp_server_send_exam_param,
         .event = HUB_EXAM_PARAM,
         .fields = {{hubpc::Param, {0x04, 0x03}}, {hubpc::CpuByte0, {1, 2, 5, 6, 7}}},
         .ack = 2,
         .log = ""},
        {.name = "exam parameters of eight bytes leave family and exam alone",
         .frame = can_frame(0x217, {1, 2, 0x12, 0x34, 5, 6, 7, 8}),
         .report = tcp_server_send_exam_param,
         .event = HUB_EXAM_PARAM,
         .fields = {{hubpc::Param, {0x34, 0x12}},
                    {hubpc::CpuByte0, {1, 2, 5, 6, 7}},
                    {hubpc::Family, {0, 0, 0, 0}}},
         .ack = 2,
         .log = ""},
        {.name = "test selection: three big-endian words",
         .frame = can_frame(0x23F, {1, 2, 0x00, 0x03, 0x00, 0x0C, 0x01, 0x02}),
         .report = tcp_server_send_test_sel,
         .event = HUB_TEST_SEL,
         .fields = {{hubpc::Param, {0x03, 0x00}},
                    {hubpc::Family, {0x02, 0x01}},
                    {hubpc::Exam, {0x0C, 0x00}},
                    {hubpc::CpuByte0, {1, 2}}},
         .ack = 4,
         .log = ""},
        {.name = "test selection: param, family and exam in a row, bytes 4 to 6 cleared",
         .frame = can_frame(0x23F, {1, 2, 0x12, 0x34, 0x03, 0x04, 0x00, 0x02}),
         .report = tcp_server_send_test_sel,
         .event = HUB_TEST_SEL,
         .fields = {{hubpc::Param, {0x34, 0x12, 0x02, 0x00, 0x04, 0x03}}, {hubpc::CpuByte0, {1, 2, 0, 0, 0}}},
         .ack = 4,
         .log = ""},
        {.name = "DAP: four characters",
         .frame = can_frame(0x257, {'1', '2', '3', '4'}),
         .report = tcp_server_send_exam_DAP_param,
         .event = HUB_EXAM_DAP,
         .fields = {{hubpc::Bytes58, {'1', '2', '3', '4'}}},
         .ack = 5,
         .log = "DAP: 123.4\n"},
        {.name = "exam counter: four bytes",
         .frame = can_frame(0x25F, {0x00, 0x01, 0xAB, 0x0F}),
         .report = tcp_server_send_exam_counter,
         .event = HUB_EXAM_COUNTER,
         .fields = {{hubpc::Bytes58, {0x00, 0x01, 0xAB, 0x0F}}},
         .ack = 6,
         .log = "Counter: 01abf\n"},
        {.name = "exam counter: each byte logged in hex without leading zeros",
         .frame = can_frame(0x25F, {0x00, 0x1A, 0x02, 0xFF}),
         .report = tcp_server_send_exam_counter,
         .event = HUB_EXAM_COUNTER,
         .fields = {{hubpc::Bytes58, {0x00, 0x1A, 0x02, 0xFF}}},
         .ack = 6,
         .log = "Counter: 01a2ff\n"},
        {.name = "on/off time: bytes 1 to 4 forwarded, no acknowledge",
         .frame = can_frame(0x26F, {0xEE, 1, 2, 3, 4, 0xEE}),
         .report = tcp_server_send_on_off_time,
         .event = HUB_ON_OFF_TIME,
         .fields = {{hubpc::Bytes58, {1, 2, 3, 4}}},
         .ack = -1,
         .log = "Send on/off time to PC\n"},
        {.name = "on/off time of six bytes",
         .frame = can_frame(0x26F, {9, 1, 2, 3, 4, 5}),
         .report = tcp_server_send_on_off_time,
         .event = HUB_ON_OFF_TIME,
         .fields = {{hubpc::Bytes58, {1, 2, 3, 4}}},
         .ack = -1,
         .log = "Send on/off time to PC\n"},
    };
    return cases;
}
