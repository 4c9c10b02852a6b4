-- Wireshark dissector for the link between the hub and the service PC: one TCP connection, the hub is
-- the server, fixed-size messages with no framing of their own (20 bytes PC to hub, 72 bytes hub to PC).
--
-- Install: copy this file into the personal Lua plugin folder (~/.local/lib/wireshark/plugins/).
-- One-off use: tshark -X lua_script:hubpc.lua -r capture.pcap
--
-- The info column is one line per message in the same words as the PC console's plain output, so a
-- capture and a console transcript can be read side by side.

local hubpc = Proto("hubpc", "Hub PC link")

local HUB_SIZE = 72
local PC_SIZE = 20

local hub_events = {
    [0] = "HUB_WATCHDOG",
    [1] = "HUB_DISPLAY_LINE_0",
    [2] = "HUB_DISPLAY_LINE_1",
    [3] = "HUB_TIME",
    [4] = "HUB_EXAM_STATUS",
    [5] = "HUB_EXAM_PARAM",
    [6] = "HUB_TEST_SEL",
    [7] = "HUB_REVISION",
    [8] = "HUB_TEMPERATURE",
    [9] = "HUB_EXAM_DAP",
    [10] = "HUB_CPU_REVISION",
    [11] = "HUB_EXAM_COUNTER",
    [12] = "HUB_MACHINE_CFG",
    [100] = "HUB_ON_OFF_TIME",
}

local pc_events = {
    [0] = "PC_WATCHDOG",
    [1] = "PC_CLOSE_SOCKET",
    [2] = "PC_CHANGE_EXAM",
    [3] = "PC_CHANGE_KV_MA",
    [4] = "PC_CHANGE_FAMILY",
    [5] = "PC_CHANGE_PAT_TYPE",
    [6] = "PC_CHANGE_PAT_SIZE",
    [7] = "PC_CHANGE_PAT_DENT",
    [8] = "PC_REQ_TIME_START",
    [9] = "PC_SET_LAST_CAL_TIME",
    [10] = "PC_REQ_LAST_CAL_TIME",
    [11] = "PC_LOCK_KEYBORD",
    [12] = "PC_UNLOCK_KEYBORD",
    [13] = "PC_REQ_REVISION",
    [14] = "PC_STATUS",
    [15] = "PC_REQ_MACHINE_CFG",
    [100] = "PC_DEBUG_RX_ON",
    [101] = "PC_DEBUG_RX_OFF",
    [102] = "PC_DEBUG_SET_ON_OFF_TIME",
    [103] = "PC_DEBUG_GET_ON_OFF_TIME",
}

local directions = { [0] = "PC to hub", [1] = "hub to PC" }

local f = {
    direction = ProtoField.uint8("hubpc.direction", "Direction", base.DEC, directions),
    -- One event field for both directions, so "hubpc.event == 3" finds code 3 either way; the name
    -- depends on the direction and has a field of its own.
    event = ProtoField.uint16("hubpc.event", "Event code", base.DEC),
    event_name = ProtoField.string("hubpc.event_name", "Event"),

    -- Hub to PC: every message carries the whole image, each report refreshing only its own fields.
    kbd_lock = ProtoField.uint16("hubpc.kbd_lock", "Keyboard lock", base.DEC, { [0] = "free", [1] = "locked" }),
    param = ProtoField.uint16("hubpc.param", "Exam parameter word", base.DEC),
    family = ProtoField.uint16("hubpc.family", "Family", base.DEC),
    exam = ProtoField.uint16("hubpc.exam", "Exam", base.DEC),
    exam_status = ProtoField.uint8("hubpc.exam_status", "Exam status", base.DEC),
    kv = ProtoField.uint8("hubpc.kv", "Tube voltage (kV)", base.DEC),
    ma = ProtoField.uint8("hubpc.ma", "Tube current (mA)", base.DEC),
    exam_extra = ProtoField.bytes("hubpc.exam_extra", "Exam parameters, CPU bytes 4-6", base.SPACE),
    test_mode = ProtoField.uint8("hubpc.test_mode", "CPU test mode", base.DEC),
    line0 = ProtoField.string("hubpc.line0", "Display line 0"),
    line1 = ProtoField.string("hubpc.line1", "Display line 1"),
    word54 = ProtoField.uint16("hubpc.word54", "Word 54", base.DEC),
    word56 = ProtoField.uint16("hubpc.word56", "Word 56", base.DEC),
    bytes58 = ProtoField.bytes("hubpc.bytes58", "Bytes 58-61", base.SPACE),
    machine = ProtoField.string("hubpc.machine", "Machine name"),
    checksum = ProtoField.uint16("hubpc.checksum", "Checksum", base.HEX),
    checksum_status = ProtoField.uint8("hubpc.checksum.status", "Checksum status", base.DEC,
        { [0] = "Bad", [1] = "Good" }),

    -- What bytes 54-61 mean for the event that wrote them.
    time = ProtoField.string("hubpc.time", "Time"),
    year = ProtoField.uint16("hubpc.time.year", "Year", base.DEC),
    month = ProtoField.uint8("hubpc.time.month", "Month", base.DEC),
    day = ProtoField.uint8("hubpc.time.day", "Day", base.DEC),
    hour = ProtoField.uint8("hubpc.time.hour", "Hour", base.DEC),
    minute = ProtoField.uint8("hubpc.time.minute", "Minute", base.DEC),
    second = ProtoField.uint8("hubpc.time.second", "Second", base.DEC),
    hub_revision = ProtoField.string("hubpc.hub_revision", "Hub revision"),
    cpu_sw_revision = ProtoField.uint16("hubpc.cpu_revision.sw", "CPU software revision", base.DEC),
    cpu_hw_revision = ProtoField.string("hubpc.cpu_revision.hw", "CPU hardware revision"),
    cpu_fw_revision = ProtoField.string("hubpc.cpu_revision.fw", "CPU software major.minor"),
    temperature = ProtoField.uint8("hubpc.temperature", "Board temperature (degrees C)", base.DEC),
    dap = ProtoField.string("hubpc.dap", "DAP"),
    counter = ProtoField.bytes("hubpc.counter", "Exam counter", base.SPACE),
    machine_cfg = ProtoField.uint16("hubpc.machine_cfg", "Machine configuration", base.DEC),
    on_off_time = ProtoField.bytes("hubpc.on_off_time", "On/off time", base.SPACE),

    -- PC to hub.
    pc_status = ProtoField.uint16("hubpc.pc_status", "PC status", base.DEC),
    sel_family = ProtoField.uint16("hubpc.sel_family", "Selected family", base.DEC),
    sel_exam = ProtoField.uint16("hubpc.sel_exam", "Selected exam", base.DEC),
    pat_type = ProtoField.uint8("hubpc.pat_type", "Patient type", base.DEC),
    pat_size = ProtoField.uint8("hubpc.pat_size", "Patient size", base.DEC),
    pat_dent = ProtoField.uint8("hubpc.pat_dent", "Dentition", base.DEC),
    set_on_off_time = ProtoField.bytes("hubpc.set_on_off_time", "On/off time to set", base.SPACE),
}
hubpc.fields = f

local ef = {
    bad_checksum = ProtoExpert.new("hubpc.checksum.bad", "Bad checksum", expert.group.CHECKSUM, expert.severity.WARN),
    bad_size = ProtoExpert.new("hubpc.size.bad", "Message of the wrong size", expert.group.MALFORMED,
        expert.severity.ERROR),
    unknown_event = ProtoExpert.new("hubpc.event.unknown", "Unknown event code", expert.group.UNDECODED,
        expert.severity.WARN),
    no_direction = ProtoExpert.new("hubpc.direction.unknown", "Neither port is the hub's", expert.group.PROTOCOL,
        expert.severity.WARN),
}
hubpc.experts = { ef.bad_checksum, ef.bad_size, ef.unknown_event, ef.no_direction }

hubpc.prefs.port = Pref.uint("TCP port", 60000, "The hub's listening port (Decode As works for any other)")
hubpc.prefs.reassemble = Pref.bool("Reassemble messages across TCP segments", true,
    "Off: a message split across segments shows as a message of the wrong size")

-- Sum of the nine big-endian words at offsets 0, 8, ..., 64: only every fourth word counts, and the
-- checksum field itself is never part of the sum.
local function checksum_of(tvb)
    local sum = 0
    for offset = 0, 64, 8 do
        sum = sum + tvb(offset, 2):uint()
    end
    return sum % 65536
end

-- As the console shows text: a zero byte as a space, anything else unprintable as '?'.
local function text_of(tvb, offset, length)
    local out = {}
    for i = 0, length - 1 do
        local b = tvb(offset + i, 1):uint()
        if b >= 0x20 and b < 0x7f then
            out[#out + 1] = string.char(b)
        elseif b == 0 then
            out[#out + 1] = " "
        else
            out[#out + 1] = "?"
        end
    end
    return table.concat(out)
end

local function hex_of(tvb, offset, length)
    local out = {}
    for i = 0, length - 1 do
        out[#out + 1] = string.format("%02x", tvb(offset + i, 1):uint())
    end
    return table.concat(out, " ")
end

local function add_generated(tree, field, range, value)
    local item = tree:add(field, range, value)
    item:set_generated()
    return item
end

-- Bytes 54-61 by the event that wrote them; returns the event's part of the info line.
local function dissect_shared_bytes(tvb, tree, event)
    local w54, w56 = tvb(54, 2):le_uint(), tvb(56, 2):le_uint()
    local b = { tvb(58, 1):uint(), tvb(59, 1):uint(), tvb(60, 1):uint(), tvb(61, 1):uint() }
    if event == 3 then
        local t = string.format("%04u-%02u-%02u %02u:%02u:%02u", w54, tvb(56, 1):uint(), b[1], b[2], b[3], b[4])
        local sub = add_generated(tree, f.time, tvb(54, 8), t)
        sub:add_le(f.year, tvb(54, 2))
        sub:add(f.month, tvb(56, 1))
        sub:add(f.day, tvb(58, 1))
        sub:add(f.hour, tvb(59, 1))
        sub:add(f.minute, tvb(60, 1))
        sub:add(f.second, tvb(61, 1))
        return " " .. t
    elseif event == 7 then
        add_generated(tree, f.hub_revision, tvb(54, 4), string.format("%u.%u", w54, w56))
        return string.format(" %u %u", w54, w56)
    elseif event == 8 then
        tree:add(f.temperature, tvb(58, 1))
        return string.format(" %u", b[1])
    elseif event == 9 then
        local dap = text_of(tvb, 58, 4)
        tree:add(f.dap, tvb(58, 4), dap)
        return ' "' .. dap .. '"'
    elseif event == 10 then
        tree:add_le(f.cpu_sw_revision, tvb(54, 2))
        add_generated(tree, f.cpu_hw_revision, tvb(58, 2), string.format("%u.%u", b[1], b[2]))
        add_generated(tree, f.cpu_fw_revision, tvb(60, 2), string.format("%u.%u", b[3], b[4]))
        return string.format(" sw=%u hw=%u.%u fw=%u.%u", w54, b[1], b[2], b[3], b[4])
    elseif event == 11 then
        tree:add(f.counter, tvb(58, 4))
        return " " .. hex_of(tvb, 58, 4)
    elseif event == 12 then
        tree:add_le(f.machine_cfg, tvb(54, 2))
        return string.format(" %u", w54)
    elseif event == 100 then
        tree:add(f.on_off_time, tvb(58, 4))
        return " " .. hex_of(tvb, 58, 4)
    end
    return ""
end

local function dissect_hub_message(tvb, tree)
    local event = tvb(0, 2):le_uint()
    local family, exam, param = tvb(8, 2):le_uint(), tvb(10, 2):le_uint(), tvb(6, 2):le_uint()
    local status, kbd, mode = tvb(12, 1):uint(), tvb(4, 2):le_uint(), tvb(19, 1):uint()
    local kv, ma = tvb(13, 1):uint(), tvb(14, 1):uint()

    tree:add_le(f.kbd_lock, tvb(4, 2))
    tree:add_le(f.param, tvb(6, 2))
    tree:add_le(f.family, tvb(8, 2))
    tree:add_le(f.exam, tvb(10, 2))
    tree:add(f.exam_status, tvb(12, 1))
    tree:add(f.kv, tvb(13, 1))
    tree:add(f.ma, tvb(14, 1))
    tree:add(f.exam_extra, tvb(15, 3))
    tree:add(f.test_mode, tvb(19, 1))
    local line0, line1 = text_of(tvb, 22, 16), text_of(tvb, 38, 16)
    tree:add(f.line0, tvb(22, 16), line0)
    tree:add(f.line1, tvb(38, 16), line1)
    tree:add_le(f.word54, tvb(54, 2))
    tree:add_le(f.word56, tvb(56, 2))
    tree:add(f.bytes58, tvb(58, 4))
    local shared = dissect_shared_bytes(tvb, tree, event)
    tree:add(f.machine, tvb(62, 8))

    local want = checksum_of(tvb)
    local got = tvb(70, 2):uint()
    local sum_item = tree:add(f.checksum, tvb(70, 2))
    if got == want then
        sum_item:append_text(" [correct]")
        add_generated(tree, f.checksum_status, tvb(70, 2), 1)
    else
        sum_item:append_text(string.format(" [incorrect, should be 0x%04x]", want))
        add_generated(tree, f.checksum_status, tvb(70, 2), 0)
        sum_item:add_proto_expert_info(ef.bad_checksum, string.format("Bad checksum: 0x%04x, should be 0x%04x", got, want))
        return string.format("BAD CHECKSUM event=%u got=%04x want=%04x", event, got, want)
    end

    local name = hub_events[event] or string.format("HUB_EVENT_%u", event)
    if event == 0 then
        return string.format("%s family=%u status=%u kbd=%u mode=%u", name, family, status, kbd, mode)
    elseif event == 1 then
        return name .. ' "' .. line0 .. '"'
    elseif event == 2 then
        return name .. ' "' .. line1 .. '"'
    elseif event == 4 then
        return string.format("%s %u", name, status)
    elseif event == 5 then
        return string.format("%s kV=%u mA=%u param=%u extra=%u,%u,%u", name, kv, ma, param,
            tvb(15, 1):uint(), tvb(16, 1):uint(), tvb(17, 1):uint())
    elseif event == 6 then
        return string.format("%s family=%u exam=%u kV=%u mA=%u param=%u", name, family, exam, kv, ma, param)
    end
    return name .. shared
end

local function dissect_pc_message(tvb, tree)
    local event = tvb(0, 2):le_uint()
    local name = pc_events[event] or string.format("PC event %u", event)
    tree:add_le(f.pc_status, tvb(2, 2))
    tree:add_le(f.sel_family, tvb(8, 2))
    tree:add_le(f.sel_exam, tvb(10, 2))
    tree:add(f.kv, tvb(12, 1))
    tree:add(f.ma, tvb(13, 1))
    tree:add(f.pat_type, tvb(14, 1))
    tree:add(f.pat_size, tvb(15, 1))
    tree:add(f.pat_dent, tvb(16, 1))
    tree:add(f.set_on_off_time, tvb(16, 4))
    if event == 2 or event == 4 then
        return string.format("%s family=%u exam=%u", name, tvb(8, 2):le_uint(), tvb(10, 2):le_uint())
    elseif event == 3 then
        return string.format("%s kV=%u mA=%u", name, tvb(12, 1):uint(), tvb(13, 1):uint())
    elseif event == 5 then
        return string.format("%s type=%u", name, tvb(14, 1):uint())
    elseif event == 6 then
        return string.format("%s size=%u", name, tvb(15, 1):uint())
    elseif event == 7 then
        return string.format("%s dent=%u", name, tvb(16, 1):uint())
    elseif event == 14 then
        return string.format("%s status=%u", name, tvb(2, 2):le_uint())
    elseif event == 102 then
        return name .. " " .. hex_of(tvb, 16, 4)
    end
    return name
end

-- The hub is the server: a message from its port is hub to PC. Under Decode As the port chosen there
-- is the hub's.
local function from_hub(pinfo)
    local server = hubpc.prefs.port
    if pinfo.match_uint ~= nil and pinfo.match_uint ~= 0 and
        (pinfo.match_uint == pinfo.src_port or pinfo.match_uint == pinfo.dst_port) then
        server = pinfo.match_uint
    end
    if pinfo.src_port == server then
        return true
    elseif pinfo.dst_port == server then
        return false
    end
    return nil
end

-- Several messages may share one frame: the first sets the info column, the others are appended.
local info_owner = nil

local function set_info(pinfo, text)
    local key = tostring(pinfo.number) .. (pinfo.visited and "v" or "")
    if info_owner ~= key then
        info_owner = key
        pinfo.cols.info:set(text)
    else
        pinfo.cols.info:append(" | " .. text)
    end
end

local function dissect_message(tvb, pinfo, root)
    local hub = from_hub(pinfo)
    local size = (hub == false) and PC_SIZE or HUB_SIZE
    local tree = root:add(hubpc, tvb(), "Hub PC link")
    pinfo.cols.protocol:set("HUBPC")
    local dir_item = tree:add(f.direction, hub and 1 or 0)
    dir_item:set_generated()
    if hub == nil then
        dir_item:add_proto_expert_info(ef.no_direction)
    end
    local event = tvb:len() >= 2 and tvb(0, 2):le_uint() or nil
    local names = hub == false and pc_events or hub_events
    if event ~= nil then
        tree:add_le(f.event, tvb(0, 2)):append_text(" (" .. (names[event] or "unknown") .. ")")
        add_generated(tree, f.event_name, tvb(0, 2), names[event] or "unknown")
        if names[event] == nil then
            tree:add_proto_expert_info(ef.unknown_event, string.format("Unknown event code %u", event))
        end
    end
    if tvb:len() ~= size then
        tree:add_proto_expert_info(ef.bad_size,
            string.format("Message of %u bytes, a %s message has %u", tvb:len(), hub and "hub" or "PC", size))
        set_info(pinfo, string.format("%s message of %u bytes, expected %u", hub and "hub" or "PC", tvb:len(), size))
        return tvb:len()
    end
    tree:append_text(string.format(", %s, %s", hub and "hub to PC" or "PC to hub", names[event] or event))
    if hub == false then
        set_info(pinfo, dissect_pc_message(tvb, tree))
    else
        set_info(pinfo, dissect_hub_message(tvb, tree))
    end
    return size
end

local function message_length(_, pinfo, _)
    return from_hub(pinfo) == false and PC_SIZE or HUB_SIZE
end

function hubpc.dissector(tvb, pinfo, tree)
    if hubpc.prefs.reassemble then
        dissect_tcp_pdus(tvb, tree, PC_SIZE, message_length, dissect_message, true)
        return tvb:len()
    end
    -- Without reassembly each segment is taken as it comes, whole messages first.
    local size = message_length(tvb, pinfo, 0)
    local offset = 0
    while offset < tvb:len() do
        local n = math.min(size, tvb:len() - offset)
        dissect_message(tvb(offset, n):tvb(), pinfo, tree)
        offset = offset + n
    end
    return tvb:len()
end

local tcp_port = DissectorTable.get("tcp.port")
local registered_port = hubpc.prefs.port
tcp_port:add(registered_port, hubpc)
tcp_port:add_for_decode_as(hubpc)

function hubpc.prefs_changed()
    if registered_port ~= hubpc.prefs.port then
        if registered_port ~= 0 then
            tcp_port:remove(registered_port, hubpc)
        end
        registered_port = hubpc.prefs.port
        if registered_port ~= 0 then
            tcp_port:add(registered_port, hubpc)
        end
    end
end
