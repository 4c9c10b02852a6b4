/*
 * Tests of canDev.c with the board's glue, run unchanged against the kernel
 * stand-in and the controller model.
 */
#include "test_common.h"
#include "../canCore.h"

#define SJA(n)			(SJA_MODEL_BASE + (n) * SJA_MODEL_STRIDE)

static void receive_2a1(void)
{
	receive(0x2A1, 1, 0);
}

/* ---- load ---- */

static void test_load_programs_controller_in_order(void)
{
	static const struct kstub_access want[] = {
		{ 'L', 0xE0005018, 0xEC000801 }, { 'L', 0xE000501C, 0xEC000FF7 },
		{ 'L', 0xE0000038, 0xEC000000 }, { 'L', 0xE000003C, 0x8000001B },
		{ 'W', SJA(9), 0xAA }, { 'R', SJA(9), 0xAA },
		{ 'R', SJA(0), 0x01 }, { 'W', SJA(0), 0x01 }, { 'R', SJA(0), 0x01 },
		{ 'W', SJA(31), 0xC0 }, { 'R', SJA(31), 0xC0 },
		{ 'W', SJA(4), 0x01 },
		{ 'W', SJA(16), 0x00 }, { 'W', SJA(17), 0x00 },
		{ 'W', SJA(18), 0x00 }, { 'W', SJA(19), 0x00 },
		{ 'W', SJA(20), 0xFF }, { 'W', SJA(21), 0xFF },
		{ 'W', SJA(22), 0xFF }, { 'W', SJA(23), 0xFF },
		{ 'W', SJA(6), 0x41 }, { 'R', SJA(6), 0x41 },
		{ 'W', SJA(7), 0x3A }, { 'R', SJA(7), 0x3A },
		{ 'W', SJA(8), 0x1A }, { 'R', SJA(8), 0x1A },
		/* no interrupt source stays on without a handler to take it */
		{ 'W', SJA(4), 0x00 },
		{ 'R', SJA(0), 0x01 }, { 'W', SJA(0), 0x00 }, { 'R', SJA(0), 0x00 },
	};
	int n = (int)(sizeof(want) / sizeof(want[0]));

	CHECK_EQ(init_module(), 0);
	CHECK_EQ(kstub.ntrace, n);
	for (int i = 0; i < n && i < kstub.ntrace; i++) {
		if (kstub.trace[i].op != want[i].op ||
		    kstub.trace[i].phys != want[i].phys ||
		    kstub.trace[i].val != want[i].val) {
			printf("    access %d: %c %#lx %#x, expected %c %#lx %#x\n", i,
			       kstub.trace[i].op, kstub.trace[i].phys,
			       kstub.trace[i].val, want[i].op, want[i].phys,
			       want[i].val);
			failures++;
			break;
		}
	}
	CHECK_EQ(sja.basic_mode_writes, 0);
	CHECK(kstub.chrdev_registered);
	CHECK_EQ(kstub.chrdev_major, 250);
	CHECK_STR(kstub.chrdev_name, "can");
	CHECK_STR(kstub.log, MSG_MAJOR);
	/* one lasting mapping: the controller's window */
	CHECK_EQ(kstub.live_maps, 1);
}

static void test_failed_check_stops_load_before_next_register(void)
{
	static const struct {
		const char *what;
		int bad_reg, mod_stuck, last_reg, err;
		const char *msg;
	} cases[] = {
		{ "test register", 9, -1, 9, -ENODEV,
		  "<6>can_open: SJA1000_TEST read-write Error :-(!!!@@@@@@@@@\n" },
		{ "reset mode not entered", -1, 0, 0, -EIO,
		  "<6>can_open: SJA1000_MODE Reset Error!!!\n" },
		{ "clock divider", 31, -1, 31, -EIO,
		  "<6>can_open: SJA1000_CLK_DIV Error!!!\n" },
		{ "bus timing 0", 6, -1, 6, -EIO,
		  "<6>can_open: SJA1000_BUS_T0 Error!!!\n" },
		{ "bus timing 1", 7, -1, 7, -EIO,
		  "<6>can_open: SJA1000_BUS_T1 Error!!!\n" },
		{ "output control", 8, -1, 8, -EIO,
		  "<6>can_open: SJA1000_OUT_CTRL Error!!!\n" },
		{ "reset mode not left", -1, 1, 0, -EIO,
		  "<6>can_open: SJA1000_MODE Reset Error!!!\n" },
	};

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		char want[256];
		int last;
		int f = failures;

		kstub_reset();
		sja_model_reset();
		sja.bad_reg = cases[i].bad_reg;
		sja.mod_stuck = cases[i].mod_stuck;

		CHECK_EQ(init_module(), cases[i].err);
		snprintf(want, sizeof(want), "%s%s", cases[i].msg, MSG_INIT_FAILED);
		CHECK_STR(kstub.log, want);
		/*
		 * The failing read-back is the last register read; after it at
		 * most the interrupt sources are switched off again.
		 */
		last = kstub.ntrace - 1;
		while (last > 0 && kstub.trace[last].op != 'R')
			last--;
		CHECK_EQ(kstub.trace[last].phys, SJA(cases[i].last_reg));
		for (int a = last + 1; a < kstub.ntrace; a++) {
			CHECK_EQ(kstub.trace[a].op, 'W');
			CHECK_EQ(kstub.trace[a].phys, SJA(4));
			CHECK_EQ(kstub.trace[a].val, 0x00);
		}
		CHECK_EQ(sja.ier, 0);
		CHECK_EQ(sja.basic_mode_writes, 0);
		CHECK(!kstub.chrdev_registered);
		CHECK_EQ(kstub.live_maps, 0);
		if (failures != f)
			printf("    ... with a faulty %s\n", cases[i].what);
	}
}

/*
 * A glue whose controller cannot pass some read-back checks (QEMU's reads
 * 0xFF from the test register in BasicCAN mode, 0x00 from bus timing and
 * output control) turns exactly those off: the load passes a controller that
 * fails only them, and still stops at any check left on.
 */
static void test_glue_turns_off_read_back_checks(void)
{
	static const struct {
		const char *what;
		int bad_reg;
		unsigned int checks;
		int err;
	} cases[] = {
		{ "test register, its check off", 9, SJA_CHECK_ALL & ~SJA_CHECK_TEST, 0 },
		{ "bus timing 0, its check off", 6, SJA_CHECK_ALL & ~SJA_CHECK_TIMING, 0 },
		{ "bus timing 1, its check off", 7, SJA_CHECK_ALL & ~SJA_CHECK_TIMING, 0 },
		{ "output control, its check off", 8, SJA_CHECK_ALL & ~SJA_CHECK_OUTPUT, 0 },
		{ "test register, another check off", 9, SJA_CHECK_ALL & ~SJA_CHECK_TIMING, -ENODEV },
		{ "output control, another check off", 8, SJA_CHECK_ALL & ~SJA_CHECK_TEST, -EIO },
		{ "clock divider, every check off", 31, 0, -EIO },
	};

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		struct sjacan_bus bus = { .stride = SJA_MODEL_STRIDE, .irq = 17 };
		int f = failures;

		kstub_reset();
		sja_model_reset();
		sja.bad_reg = cases[i].bad_reg;
		bus.regs = ioremap(SJA_MODEL_BASE, SJA_MODEL_NREGS * SJA_MODEL_STRIDE);
		bus.checks = cases[i].checks;
		sjacan_core_init();
		CHECK_EQ(sjacan_core_start(&bus), cases[i].err);
		CHECK_EQ(kstub.chrdev_registered, cases[i].err == 0);
		CHECK_EQ(sja.ier, 0);
		if (cases[i].err == 0) {
			CHECK_STR(kstub.log, MSG_MAJOR);
			/* set up in PeliCAN mode, out of reset, like the board's */
			CHECK_EQ(sja.mod & 0x01, 0);
			CHECK_EQ(sja.cdr, 0xC0);
			sjacan_core_stop();
		}
		sjacan_core_exit();
		iounmap(bus.regs);
		if (failures != f)
			printf("    ... with a faulty %s\n", cases[i].what);
	}
}

/*
 * The interrupt number and the processor's register base are the board's
 * unless given at load: on arch/powerpc request_irq takes a virtual number,
 * and the boot loader may have put the registers elsewhere. The controller
 * stays where the window puts it.
 */
static void test_board_parameters(void)
{
	static const struct {
		const char *irq, *immr;
		unsigned int line;
		unsigned long immr_phys;
	} cases[] = {
		{ NULL, NULL, 17, 0xE0000000 },
		{ "5", "0xF0000000", 5, 0xF0000000 },
		{ "17", "0xFF400000", 17, 0xFF400000 },
	};
	static const unsigned long window[] = { 0x5018, 0x501C, 0x0038, 0x003C };

	/* the parameters outlive the cases: the defaults come first */
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int f = failures;
		u8 rec[16];

		kstub_reset();
		sja_model_reset();
		kstub.irq_line = cases[i].line;
		kstub.immr_phys = cases[i].immr_phys;
		if (cases[i].irq)
			CHECK_EQ(kstub_param_set("irq", cases[i].irq), 0);
		if (cases[i].immr)
			CHECK_EQ(kstub_param_set("immr", cases[i].immr), 0);
		CHECK_EQ(init_module(), 0);
		CHECK(kstub.ntrace > 4);
		for (int w = 0; w < 4 && w < kstub.ntrace; w++) {
			CHECK_EQ(kstub.trace[w].op, 'L');
			CHECK_EQ(kstub.trace[w].phys, cases[i].immr_phys + window[w]);
		}
		CHECK_EQ(kstub.trace[4].phys, SJA(9));
		CHECK_EQ(dev_open(), 0);
		CHECK(kstub.irq_requested);
		receive(0x155, 1, 0);
		CHECK_EQ(kstub.irq_calls, 1);
		CHECK_EQ(dev_read(rec, 16), 16);
		CHECK_EQ(dev_release(), 0);
		kstub_unload();
		if (failures != f)
			printf("    ... irq %s, immr %s: %s\n", cases[i].irq ? cases[i].irq : "default",
			       cases[i].immr ? cases[i].immr : "default", kstub.fault_msg);
	}
}

static void test_refused_registration_fails_load(void)
{
	kstub.chrdev_result = -EBUSY;
	CHECK_EQ(init_module(), -EBUSY);
	CHECK_STR(kstub.log, "<1>Registering can device failed with 250\n");
	CHECK_EQ(kstub.live_maps, 0);
}

static void test_unload_leaves_controller_running(void)
{
	int n;

	load_ok();
	n = kstub.ntrace;
	cleanup_module();
	CHECK(!kstub.chrdev_registered);
	CHECK_EQ(kstub.live_maps, 0);
	/* the interrupt sources are switched off, nothing else is touched */
	CHECK_EQ(kstub.ntrace, n + 1);
	CHECK_EQ(kstub.trace[n].op, 'W');
	CHECK_EQ(kstub.trace[n].phys, SJA(4));
	CHECK_EQ(kstub.trace[n].val, 0x00);
	CHECK(!(sja.mod & 0x01));
}

/*
 * A frame that arrives while no handler is installed must not leave the
 * controller's output asserted: on a shared level-triggered line the kernel
 * would take it for a stuck interrupt and disable the line for the other
 * device too. The stand-in reports that as a fault of its own.
 */
static void test_no_interrupt_without_handler(void)
{
	static const struct {
		const char *when;
		int refuse_line, refuse_device, open, release, unload;
	} cases[] = {
		{ "after load, before the first open", 0, 0, 0, 0, 0 },
		{ "after open was refused the line", 1, 0, 1, 0, 0 },
		{ "after a refused registration", 0, 1, 0, 0, 0 },
		{ "after release", 0, 0, 1, 1, 0 },
		{ "after unload of a device never opened", 0, 0, 0, 0, 1 },
	};

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int f = failures;

		kstub_reset();
		sja_model_reset();
		kstub.irq_result = cases[i].refuse_line ? -EBUSY : 0;
		kstub.chrdev_result = cases[i].refuse_device ? -EBUSY : 0;
		if (cases[i].refuse_device)
			CHECK_EQ(init_module(), -EBUSY);
		else
			load_ok();
		if (cases[i].open)
			CHECK_EQ(dev_open(), 0);
		if (cases[i].release)
			CHECK_EQ(dev_release(), 0);
		if (cases[i].unload)
			cleanup_module();

		receive(0x123, 2, 0x40);
		CHECK(!sja_model_irq_raised());
		CHECK_EQ(sja.ier, 0);
		CHECK_EQ(kstub.faults, 0);
		if (failures != f)
			printf("    ... a frame arriving %s: %s\n", cases[i].when,
			       kstub.fault_msg);
		kstub.faults = 0;
		/* an open device still hands the frame over */
		if (cases[i].open && !cases[i].release) {
			u8 rec[16];

			CHECK_EQ(dev_poll(), POLLIN);
			CHECK_EQ(dev_read(rec, 16), 16);
			CHECK_EQ(record_id(rec), 0x123);
			/* the module's state outlives the case: leave it closed */
			CHECK_EQ(dev_release(), 0);
		}
	}
}

/* ---- open and release ---- */

static void test_single_opener(void)
{
	load_ok();
	CHECK_EQ(dev_open(), 0);
	CHECK(kstub.irq_requested);
	CHECK_EQ(kstub.irq_flags, CAN_IRQ_FLAGS_SHARED);
	CHECK_STR(kstub.irq_name, "can");
	CHECK(kstub.irq_dev != NULL);

	CHECK_EQ(dev_open(), -16);
	CHECK_STR(kstub.log, "");

	CHECK_EQ(dev_release(), 0);
	CHECK(!kstub.irq_requested);
	CHECK_EQ(dev_open(), 0);
	CHECK(kstub.irq_requested);
	CHECK_EQ(dev_release(), 0);
}

static void test_open_without_interrupt_line_still_works(void)
{
	u8 rec[16];

	load_ok();
	kstub.irq_result = -EBUSY;
	CHECK_EQ(dev_open(), 0);
	CHECK_STR(kstub.log, "<1>can_open: request_irq returned -16\n");
	receive(0x123, 1, 0x10);
	CHECK_EQ(dev_poll(), POLLIN);
	CHECK_EQ(dev_read(rec, 16), 16);
	/* the stand-in faults on freeing a line never granted */
	CHECK_EQ(dev_release(), 0);
	CHECK_EQ(dev_open(), 0);
}

/* ---- reception ---- */

static void test_three_frames_then_nothing(void)
{
	u8 rec[16];

	load_ok();
	CHECK_EQ(dev_open(), 0);
	receive(0x101, 1, 0x10);
	receive(0x102, 2, 0x20);
	receive(0x103, 3, 0x30);

	CHECK_EQ(dev_poll(), POLLIN);
	for (u32 i = 0; i < 3; i++) {
		CHECK_EQ(dev_read(rec, 16), 16);
		CHECK_EQ(record_id(rec), 0x101 + i);
		CHECK_EQ(rec[4], 1 + i);
		CHECK_EQ(rec[5], 0x10 * (i + 1));
	}
	CHECK_EQ(dev_read(rec, 16), 0);
	CHECK_EQ(dev_poll(), 0);
	CHECK_EQ(sja.rx_count, 0);
}

static void test_received_frame_layout(void)
{
	static const struct {
		u32 id;
		u8 dlc;
	} cases[] = {
		{ 0x7FF, 8 },	/* every identifier bit, every data byte */
		{ 0x000, 0 },
		{ 0x287, 12 },	/* a length code above 8 passes as the bus gave it */
		{ 0x400, 3 },
	};

	load_ok();
	CHECK_EQ(dev_open(), 0);
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		u8 rec[16];

		memset(rec, 0xEE, sizeof(rec));
		receive(cases[i].id, cases[i].dlc, 0x11);
		CHECK_EQ(dev_read(rec, 16), 16);
		CHECK_EQ(record_id(rec), cases[i].id);
		CHECK_EQ(rec[4], cases[i].dlc);
		/* all eight bytes in bus order, whatever the length */
		for (int b = 0; b < 8; b++)
			CHECK_EQ(rec[5 + b], 0x11 + b);
		/* the spare bytes stay as the caller had them */
		CHECK_EQ(rec[13], 0xEE);
		CHECK_EQ(rec[14], 0xEE);
		CHECK_EQ(rec[15], 0xEE);
	}
}

static void test_read_fault_keeps_frame(void)
{
	u8 rec[16];

	load_ok();
	CHECK_EQ(dev_open(), 0);
	receive(0x7FF, 8, 0x01);
	CHECK_EQ(dev_read(KSTUB_BAD_USER_PTR, 16), -EFAULT);
	/* a buffer too short for a record would be overrun */
	CHECK_EQ(dev_read(rec, 15), -EINVAL);
	CHECK_EQ(dev_read(rec, 16), 16);
	CHECK_EQ(record_id(rec), 0x7FF);
	/* ... once */
	CHECK_EQ(dev_read(rec, 16), 0);
}

/* ---- interrupt handshake ---- */

static void test_handler_takes_frames_and_wakes_poller(void)
{
	u8 rec[16];

	load_ok();
	CHECK_EQ(dev_open(), 0);
	CHECK_EQ(dev_poll(), 0);
	CHECK(kstub.polled_queue != NULL);
	if (!kstub.polled_queue)
		return;
	CHECK_EQ(kstub.irq_calls, 0);

	receive(0x001, 1, 0);
	CHECK_EQ(kstub.irq_calls, 1);
	CHECK_EQ(kstub.polled_queue->wakeups, 1);
	/* the frame is taken out of the controller, which lowers its output */
	CHECK_EQ(sja.rx_count, 0);
	CHECK(!sja_model_irq_raised());

	/* the reader is away: more frames neither storm nor mask the shared line */
	receive(0x002, 1, 0);
	receive(0x003, 1, 0);
	CHECK_EQ(kstub.irq_calls, 3);
	CHECK_EQ(kstub.irq_depth, 0);
	CHECK_EQ(kstub.irq_none, 0);

	CHECK_EQ(dev_poll(), POLLIN);
	for (u32 id = 1; id <= 3; id++) {
		CHECK_EQ(dev_read(rec, 16), 16);
		CHECK_EQ(record_id(rec), id);
	}
	CHECK_EQ(dev_read(rec, 16), 0);
	CHECK_EQ(dev_poll(), 0);
	CHECK_EQ(kstub.irq_depth, 0);
}

/*
 * Interrupts on the shared line that the controller did not raise: the
 * handler says so and leaves the line alone, frame waiting or not. With
 * debug_shirq the stand-in calls the handler inside request_irq (before the
 * sources are enabled) and inside free_irq (after they are disabled), as a
 * kernel built with CONFIG_DEBUG_SHIRQ does.
 */
static void test_foreign_interrupts_leave_line_alone(void)
{
	enum { IDLE, PENDING_AT_OPEN, PENDING_AT_RELEASE };
	static const struct {
		const char *what;
		int when;
	} cases[] = {
		{ "while open and idle", IDLE },
		{ "inside request_irq, a frame waiting", PENDING_AT_OPEN },
		{ "inside free_irq, a frame waiting", PENDING_AT_RELEASE },
	};

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		static const u8 data[8];
		u8 rec[16];
		int f = failures;

		kstub_reset();
		sja_model_reset();
		load_ok();
		kstub.debug_shirq = 1;
		if (cases[i].when == PENDING_AT_OPEN)
			sja_model_receive(0x2A1, 0, 1, data);
		CHECK_EQ(dev_open(), 0);
		CHECK_EQ(kstub.irq_depth, 0);
		if (cases[i].when == IDLE) {
			CHECK_EQ(kstub_irq_foreign(), IRQ_NONE);
			CHECK_EQ(kstub.irq_depth, 0);
		}
		if (cases[i].when == PENDING_AT_RELEASE) {
			/* the frame lands right after release's first register access */
			kstub.hook_at = kstub.naccess + 1;
			kstub.hook = receive_2a1;
		}
		CHECK_EQ(dev_release(), 0);
		kstub.hook = NULL;
		CHECK_EQ(kstub.irq_depth, 0);
		CHECK(!sja_model_irq_raised());

		/* nothing was lost: the next opener gets the frame */
		kstub.debug_shirq = 0;
		CHECK_EQ(dev_open(), 0);
		if (cases[i].when != IDLE) {
			CHECK_EQ(dev_poll(), POLLIN);
			CHECK_EQ(dev_read(rec, 16), 16);
			CHECK_EQ(record_id(rec), 0x2A1);
		}
		CHECK_EQ(dev_read(rec, 16), 0);
		CHECK_EQ(dev_release(), 0);
		CHECK_EQ(kstub.irq_depth, 0);
		CHECK_EQ(kstub.faults, 0);
		if (failures != f)
			printf("    ... foreign interrupt %s: %s\n", cases[i].what,
			       kstub.fault_msg);
		kstub.faults = 0;
	}
}

static void test_release_leaves_line_and_frames(void)
{
	u8 rec[16];

	load_ok();
	CHECK_EQ(dev_open(), 0);
	receive(0x010, 0, 0);
	CHECK_EQ(dev_release(), 0);
	/* the other device on the line is not left masked */
	CHECK_EQ(kstub.irq_depth, 0);
	CHECK(!kstub.irq_requested);
	CHECK(!sja_model_irq_raised());

	/* a frame that arrives while closed waits for the next opener too */
	receive(0x011, 0, 0);
	CHECK_EQ(dev_open(), 0);
	CHECK_EQ(dev_poll(), POLLIN);
	CHECK_EQ(dev_read(rec, 16), 16);
	CHECK_EQ(record_id(rec), 0x010);
	CHECK_EQ(dev_read(rec, 16), 16);
	CHECK_EQ(record_id(rec), 0x011);
	CHECK_EQ(dev_read(rec, 16), 0);
}

/*
 * A frame, or another device's interrupt, at every register access of a
 * poll-read-release cycle: each frame is delivered once, in arrival order,
 * and the line ends unmasked. Each injection point runs in a child of its
 * own, so the module starts fresh every time.
 */
enum inject { INJECT_FRAME, INJECT_FOREIGN };

static u32 cycle_ids[8];
static int cycle_n;

static void collect(void)
{
	u8 rec[16];

	for (int guard = 0; guard < 16 && dev_read(rec, 16) == 16; guard++)
		if (cycle_n < 8)
			cycle_ids[cycle_n++] = record_id(rec);
}

static void inject_frame(void)
{
	receive(0x300, 2, 0x77);
}

static void inject_foreign(void)
{
	kstub_irq_foreign();
}

/* returns the number of register accesses of the cycle */
static long injection_cycle(enum inject kind, long k)
{
	long start, n;

	load_ok();
	kstub.debug_shirq = 1;
	CHECK_EQ(dev_open(), 0);
	receive(0x101, 1, 0x10);
	receive(0x102, 1, 0x20);

	start = kstub.naccess;
	if (k > 0) {
		kstub.hook_at = start + k;
		kstub.hook = kind == INJECT_FRAME ? inject_frame : inject_foreign;
	}
	dev_poll();
	collect();
	dev_release();
	n = kstub.naccess - start;
	kstub.hook = NULL;
	CHECK_EQ(kstub.irq_depth, 0);

	/* what the cycle left behind goes to the next opener */
	CHECK_EQ(dev_open(), 0);
	dev_poll();
	collect();
	CHECK_EQ(dev_release(), 0);

	CHECK_EQ(kstub.irq_depth, 0);
	CHECK_EQ(cycle_n, kind == INJECT_FRAME && k > 0 ? 3 : 2);
	CHECK_EQ(cycle_ids[0], 0x101);
	CHECK_EQ(cycle_ids[1], 0x102);
	if (kind == INJECT_FRAME && k > 0)
		CHECK_EQ(cycle_ids[2], 0x300);
	return n;
}

/* runs one injection point in a child; its output only when asked */
static int injection_child(enum inject kind, long k, int verbose, long *accesses)
{
	int fds[2], status;
	pid_t pid;

	*accesses = 0;
	if (pipe(fds))
		return 1;
	fflush(stdout);
	pid = fork();
	if (pid == 0) {
		long n;

		close(fds[0]);
		if (!verbose && !freopen("/dev/null", "w", stdout))
			_exit(2);
		/* judged on its own checks, not on the parent's so far */
		failures = 0;
		kstub_reset();
		sja_model_reset();
		n = injection_cycle(kind, k);
		if (write(fds[1], &n, sizeof(n)) != (ssize_t)sizeof(n))
			failures++;
		if (kstub.faults)
			printf("    kernel stand-in: %s\n", kstub.fault_msg);
		fflush(stdout);
		_exit(failures || kstub.faults ? 1 : 0);
	}
	close(fds[1]);
	if (read(fds[0], accesses, sizeof(*accesses)) != (ssize_t)sizeof(*accesses))
		*accesses = 0;
	close(fds[0]);
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

static void test_injection_at_every_access(void)
{
	static const struct {
		const char *what;
		enum inject kind;
	} kinds[] = {
		{ "a received frame", INJECT_FRAME },
		{ "a foreign interrupt", INJECT_FOREIGN },
	};
	long n = 0, ignored;

	/* the plain cycle, which also counts its accesses */
	if (injection_child(INJECT_FRAME, 0, 1, &n) || n <= 0) {
		printf("    the cycle without injection fails\n");
		failures++;
		return;
	}
	for (size_t i = 0; i < sizeof(kinds) / sizeof(kinds[0]); i++) {
		long first = 0;
		int bad = 0;

		for (long k = 1; k <= n; k++) {
			if (injection_child(kinds[i].kind, k, 0, &ignored)) {
				if (!bad)
					first = k;
				bad++;
			}
		}
		if (bad) {
			printf("    %s: %d of %ld injection points fail; the first, %ld:\n",
			       kinds[i].what, bad, n, first);
			injection_child(kinds[i].kind, first, 1, &ignored);
			failures++;
		}
	}
}

/* ---- overruns ---- */

/*
 * The controller holds a handful of frames; when its interrupt is not taken
 * in time, later frames are lost there. That is counted, cleared and logged
 * (by the poll after it: the stand-in faults on a printk with interrupts
 * off), and the frames kept come out in order.
 */
static void test_controller_overrun(void)
{
	static const struct {
		const char *how;
		int no_line;
	} cases[] = {
		{ "interrupts held off", 0 },
		{ "open without the line", 1 },
	};

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int f = failures, kept, n = 0;
		unsigned int count[3] = { 0 };
		const char *line;
		u8 rec[16];

		kstub_reset();
		sja_model_reset();
		load_ok();
		kstub.irq_result = cases[i].no_line ? -EBUSY : 0;
		CHECK_EQ(dev_open(), 0);
		kstub.log[0] = '\0';

		/* 8-byte frames take 11 of the FIFO's 64 bytes: five fit */
		for (int burst = 1; burst <= 2; burst++) {
			/* one line per kind in that time: let the second burst have its own */
			kstub_advance_us(LOSS_LOG_GAP_US);
			kstub.irqs_off = 1;
			for (u32 id = 0; id < 12; id++)
				receive(0x400 + id, 8, (u8)id);
			kstub_irq_restore(0);
			kept = 12 - sja.rx_lost;
			sja.rx_lost = 0;
			CHECK_EQ(kept, 5);

			CHECK_EQ(dev_poll(), POLLIN);
			for (n = 0; n < 16 && dev_read(rec, 16) == 16; n++)
				CHECK_EQ(record_id(rec), 0x400 + n);
			CHECK_EQ(n, kept);
			/* the overrun is cleared in the controller */
			CHECK_EQ(sja.dos, 0);
			CHECK_EQ(log_count("<5>can: receive overrun in the controller"), burst);
			line = strrchr(kstub.log, '(');
			CHECK(line && sscanf(line, "(%u since load)", &count[burst]) == 1);
		}
		/* the running count (the module's statics outlive the cases here) */
		CHECK_EQ(count[2], count[1] + 1);
		{
			char text[512], want[32];

			snprintf(want, sizeof(want), "rx_overrun %u\n", count[2]);
			CHECK_EQ(kstub_proc_read("sjacan", text, sizeof(text), 4096), 0);
			CHECK(strncmp(text, want, strlen(want)) == 0);
		}
		CHECK_EQ(dev_release(), 0);
		CHECK_EQ(kstub.irq_depth, 0);
		if (failures != f)
			printf("    ... %s\n", cases[i].how);
	}
}

/*
 * The driver's queue holds 64 frames; a reader that stays away longer loses
 * the newest. The losses are counted where they happen and logged by the
 * reader's next poll or read, at most one line in five seconds, with the
 * running count; the kernel-wide printk budget, which other messages may
 * have spent, does not hold them back. Reception goes on.
 */
static void test_queue_overrun(void)
{
	static const char LINE[] = "<5>can: receive queue full, frame dropped (%d since load)\n";
	char want[128];
	u8 rec[16];
	int n;

	load_ok();
	CHECK_EQ(dev_open(), 0);
	/* other messages have spent the kernel's printk budget */
	kstub.log_lines = KSTUB_LOG_LIMIT;
	for (u32 id = 0; id < 84; id++)
		receive(0x100 + id, 1, (u8)id);
	/* the controller was emptied at every interrupt: it lost nothing */
	CHECK_EQ(sja.rx_lost, 0);
	CHECK_EQ(kstub.irq_depth, 0);
	CHECK_STR(kstub.log, "");

	CHECK_EQ(dev_poll(), POLLIN);
	snprintf(want, sizeof(want), LINE, 20);
	CHECK_STR(kstub.log, want);
	for (n = 0; n < 100 && dev_read(rec, 16) == 16; n++)
		CHECK_EQ(record_id(rec), 0x100 + n);
	CHECK_EQ(n, 64);

	/* a loss soon after waits for its line; the count goes on meanwhile */
	kstub.log[0] = '\0';
	for (u32 id = 0; id < 65; id++)
		receive(0x200 + id, 1, 0);
	CHECK_EQ(dev_poll(), POLLIN);
	CHECK_STR(kstub.log, "");
	kstub_advance_us(LOSS_LOG_GAP_US);
	CHECK_EQ(dev_read(rec, 16), 16);
	CHECK_EQ(record_id(rec), 0x200);
	snprintf(want, sizeof(want), LINE, 21);
	CHECK_STR(kstub.log, want);
	/* no new loss, no new line */
	kstub_advance_us(LOSS_LOG_GAP_US);
	dev_poll();
	CHECK_STR(kstub.log, want);
}

/*
 * The record has an 11-bit identifier and no remote flag: an extended frame
 * or a remote request is dropped and counted, never passed on as a data
 * frame made up from its bytes. The frames around them come through in
 * order, with the line or without it.
 */
static void test_extended_and_remote_frames_dropped(void)
{
	static const struct {
		u32 id;
		u8 info, dlc;
	} bus[] = {
		{ 0x101, 0, 2 },
		{ 0x12345678, SJA_FI_FF, 1 },
		{ 0x123, SJA_FI_RTR, 0 },
		{ 0x1ABCDEF0, SJA_FI_FF | SJA_FI_RTR, 3 },
		{ 0x124, SJA_FI_RTR, 8 },
		{ 0x102, 0, 3 },
	};
	static const struct {
		const char *how;
		int no_line;
	} cases[] = {
		{ "with the line", 0 },
		{ "without the line", 1 },
	};

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		static const u8 data[8] = { 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88 };
		int f = failures, total = 2 * (int)(i + 1);
		char want[160];
		u8 rec[16];

		kstub_reset();
		sja_model_reset();
		load_ok();
		kstub.irq_result = cases[i].no_line ? -EBUSY : 0;
		CHECK_EQ(dev_open(), 0);
		kstub.log[0] = '\0';
		for (size_t b = 0; b < sizeof(bus) / sizeof(bus[0]); b++) {
			sja_model_receive(bus[b].id, bus[b].info, bus[b].dlc, data);
			kstub_irq_deliver();
		}

		CHECK_EQ(dev_poll(), POLLIN);
		CHECK_EQ(dev_read(rec, 16), 16);
		CHECK_EQ(record_id(rec), 0x101);
		CHECK_EQ(rec[4], 2);
		CHECK_EQ(dev_read(rec, 16), 16);
		CHECK_EQ(record_id(rec), 0x102);
		CHECK_EQ(rec[4], 3);
		CHECK(!memcmp(rec + 5, data, 3));
		CHECK_EQ(dev_read(rec, 16), 0);
		CHECK_EQ(sja.rx_count, 0);
		/* counted by kind (the module's counts run on over the cases) */
		snprintf(want, sizeof(want),
			 "<5>can: extended frame dropped (%d since load)\n"
			 "<5>can: remote frame dropped (%d since load)\n", total, total);
		CHECK_STR(kstub.log, want);
		CHECK_EQ(dev_release(), 0);
		/* the next case's lines are not held back by this one's */
		kstub_advance_us(LOSS_LOG_GAP_US);
		if (failures != f)
			printf("    ... %s\n", cases[i].how);
	}
}

/*
 * A controller that is gone (a surprise removal, a dead or unclocked chip)
 * reads 0xFF everywhere. Its "interrupts" are not its own: the handler says
 * so, which lets the kernel catch a stuck shared line; nothing is queued, no
 * bus-off restart is armed, and one line says what happened. When it answers
 * again, reception goes on.
 */
static void test_absent_controller_ignored(void)
{
	static const u8 data[8];
	u8 rec[16];

	load_ok();
	CHECK_EQ(dev_open(), 0);
	receive(0x111, 1, 0);
	CHECK_EQ(dev_read(rec, 16), 16);
	kstub.log[0] = '\0';

	sja.absent = 1;
	for (int i = 0; i < 3; i++) {
		CHECK_EQ(kstub_irq_foreign(), IRQ_NONE);
		CHECK_EQ(dev_poll(), 0);
		CHECK_EQ(dev_read(rec, 16), 0);
	}
	make_record(rec, 0x287, 1, data);
	CHECK_EQ(dev_write(rec, 16), -ENETDOWN);
	CHECK(!kstub.work || !kstub.work->pending);
	dev_poll();
	CHECK_EQ(log_count("<4>can: controller absent (its registers read all ones)\n"), 1);
	CHECK(strstr(kstub.log, "bus-off") == NULL);

	sja.absent = 0;
	receive(0x222, 2, 0x40);
	CHECK_EQ(dev_poll(), POLLIN);
	CHECK_EQ(dev_read(rec, 16), 16);
	CHECK_EQ(record_id(rec), 0x222);
	CHECK_EQ(dev_read(rec, 16), 0);
	CHECK_EQ(dev_release(), 0);
}

/* ---- transmission ---- */

static void test_write_transmits(void)
{
	static const struct {
		u32 id;
		u8 len;
	} cases[] = {
		{ 0x287, 2 }, { 0x7FF, 8 }, { 0x000, 0 }, { 0x407, 5 },
	};

	load_ok();
	CHECK_EQ(dev_open(), 0);
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		static const u8 data[8] = { 0xA0, 0xA1, 0xA2, 0xA3,
					    0xA4, 0xA5, 0xA6, 0xA7 };
		u8 rec[16];
		const struct sja_frame *f;

		make_record(rec, cases[i].id, cases[i].len, data);
		CHECK_EQ(dev_write(rec, 16), 16);
		CHECK_EQ(sja.nsent, (int)i + 1);
		f = &sja.sent[i];
		/* standard format data frame */
		CHECK_EQ(f->info, 0x00);
		CHECK_EQ(f->id, cases[i].id);
		CHECK_EQ(f->dlc, cases[i].len);
		CHECK(!memcmp(f->data, data, cases[i].len));
	}
	CHECK_EQ(sja.at_count, 0);
}

static void test_write_refuses_bad_records(void)
{
	static const u8 data[8];
	u8 rec[20];

	load_ok();
	CHECK_EQ(dev_open(), 0);
	make_record(rec, 0x100, 8, data);
	CHECK_EQ(dev_write(rec, 15), -EINVAL);
	CHECK_EQ(dev_write(rec, 17), -EINVAL);
	make_record(rec, 0x100, 9, data);
	CHECK_EQ(dev_write(rec, 16), -EINVAL);
	make_record(rec, 0x800, 1, data);
	CHECK_EQ(dev_write(rec, 16), -EINVAL);
	CHECK_EQ(dev_write(KSTUB_BAD_USER_PTR, 16), -EFAULT);
	CHECK_EQ(sja.tr_count, 0);
}

static void test_unacknowledged_frame_is_aborted(void)
{
	static const u8 data[8] = { 1, 2, 3 };
	u8 rec[16];
	u64 start;

	load_ok();
	CHECK_EQ(dev_open(), 0);
	sja.bus = SJA_BUS_NO_ACK;
	make_record(rec, 0x287, 3, data);

	start = kstub.now_us;
	CHECK_EQ(dev_write(rec, 16), -ETIMEDOUT);
	/* bounded: about the transmit timeout, not for ever */
	CHECK(kstub.now_us - start >= 100000);
	CHECK(kstub.now_us - start <= 200000);
	CHECK_EQ(sja.at_count, 1);
	CHECK(!sja.tx_pending);

	/* a node comes back: the aborted frame never goes out late */
	sja.bus = SJA_BUS_ACK;
	kstub_advance_us(100000);
	CHECK_EQ(sja.nsent, 0);

	make_record(rec, 0x287, 1, data);
	CHECK_EQ(dev_write(rec, 16), 16);
	CHECK_EQ(sja.nsent, 1);
	CHECK_EQ(sja.sent[0].dlc, 1);
}

static void test_bus_off_restart(void)
{
	static const u8 data[8] = { 0x55 };
	u8 rec[16];
	int trs;

	load_ok();
	CHECK_EQ(dev_open(), 0);
	make_record(rec, 0x287, 1, data);

	sja.bus = SJA_BUS_FAULT;
	CHECK_EQ(dev_write(rec, 16), -ENETDOWN);
	CHECK(sja.bus_off);
	CHECK(strstr(kstub.log, "bus-off (1 since load)") != NULL);
	CHECK(kstub.work && kstub.work->pending);
	CHECK_EQ(kstub.work ? kstub.work->delay : 0, msecs_to_jiffies(100));

	/* while off the bus, writes fail at once and nothing is requested */
	trs = sja.tr_count;
	CHECK_EQ(dev_write(rec, 16), -ENETDOWN);
	CHECK_EQ(dev_poll(), 0);
	CHECK_EQ(sja.tr_count, trs);
	CHECK(strstr(kstub.log, "(2 since load)") == NULL);

	sja.bus = SJA_BUS_ACK;
	CHECK(kstub_run_work());
	CHECK(!(sja.mod & 0x01));
	/* the recovery sequence is still running: still off the bus */
	CHECK_EQ(dev_write(rec, 16), -ENETDOWN);
	/* ... but that is the same event, not a new one */
	CHECK(!kstub.work->pending);
	CHECK(strstr(kstub.log, "(2 since load)") == NULL);
	kstub_advance_us(10000);
	CHECK(!sja.bus_off);

	CHECK_EQ(dev_write(rec, 16), 16);
	CHECK_EQ(sja.nsent, 1);
	/* the set-up survived, and reception works again */
	CHECK_EQ(sja.btr0, 0x41);
	CHECK_EQ(sja.btr1, 0x3A);
	CHECK_EQ(sja.ocr, 0x1A);
	CHECK_EQ(sja.cdr, 0xC0);
	receive(0x7FF, 8, 0);
	CHECK_EQ(dev_read(rec, 16), 16);
	CHECK_EQ(record_id(rec), 0x7FF);

	/* a second event is counted as such, its line held back by the driver's own limit */
	kstub.log_lines = KSTUB_LOG_LIMIT;
	sja.bus = SJA_BUS_FAULT;
	make_record(rec, 0x287, 1, data);
	CHECK_EQ(dev_write(rec, 16), -ENETDOWN);
	CHECK(strstr(kstub.log, "(2 since load)") == NULL);

	/* the next one past the limit has its line, at notice level, with the count */
	sja.bus = SJA_BUS_ACK;
	CHECK(kstub_run_work());
	kstub_advance_us(LOSS_LOG_GAP_US);
	sja.bus = SJA_BUS_FAULT;
	CHECK_EQ(dev_write(rec, 16), -ENETDOWN);
	CHECK(strstr(kstub.log, "<5>can: bus-off (3 since load), restarting in 100 ms\n") != NULL);
}

/*
 * /proc/sjacan: the counts since load, whoever reads them and however the
 * kernel hands the file out, and gone with the module.
 */
static void test_proc_counts(void)
{
	static const u8 data[8] = { 0x55 };
	char text[512];
	u8 rec[16];

	load_ok();
	CHECK_STR(kstub.proc_name, "sjacan");
	CHECK_EQ(kstub.proc_mode, 0444);
	CHECK_EQ(kstub_proc_read("sjacan", text, sizeof(text), 4096), 0);
	CHECK_STR(text, "rx_overrun 0\nrx_queue_full 0\nextended_dropped 0\n"
			"remote_dropped 0\nbus_off 0\n");

	CHECK_EQ(dev_open(), 0);
	sja_model_receive(0x12345678, SJA_FI_FF, 1, data);
	kstub_irq_deliver();
	sja_model_receive(0x123, SJA_FI_RTR, 0, data);
	kstub_irq_deliver();
	sja_model_receive(0x124, SJA_FI_RTR, 0, data);
	kstub_irq_deliver();
	/* 84 frames into a queue of 64 */
	for (u32 id = 0; id < 84; id++)
		receive(0x100 + id, 1, 0);
	make_record(rec, 0x287, 1, data);
	sja.bus = SJA_BUS_FAULT;
	CHECK_EQ(dev_write(rec, 16), -ENETDOWN);
	kstub.log[0] = '\0';
	/* nobody has polled or read: the counts are there before any line */
	for (int chunk = 7; chunk <= 4096; chunk *= 8) {
		CHECK_EQ(kstub_proc_read("sjacan", text, sizeof(text), chunk), 0);
		CHECK_STR(text, "rx_overrun 0\nrx_queue_full 20\nextended_dropped 1\n"
				"remote_dropped 2\nbus_off 1\n");
	}
	CHECK_STR(kstub.log, "");

	cleanup_module();
	CHECK_EQ(kstub_proc_read("sjacan", text, sizeof(text), 4096), -1);
}

/* without the file the module still loads; the log lines carry the counts */
static void test_proc_refused(void)
{
	kstub.proc_fail = 1;
	CHECK_EQ(init_module(), 0);
	CHECK(strstr(kstub.log, "<4>can: /proc/sjacan not created\n") != NULL);
	cleanup_module();
}

static void test_bus_off_noticed_by_poll(void)
{
	load_ok();
	CHECK_EQ(dev_open(), 0);
	/* the controller went off the bus after the last write returned */
	sja.bus_off = 1;
	sja.mod |= 0x01;
	CHECK_EQ(dev_poll(), 0);
	CHECK(kstub.work && kstub.work->pending);
	CHECK(kstub_run_work());
	CHECK(!(sja.mod & 0x01));
}

static void test_unload_cancels_pending_restart(void)
{
	static const u8 data[8];
	u8 rec[16];

	load_ok();
	CHECK_EQ(dev_open(), 0);
	sja.bus = SJA_BUS_FAULT;
	make_record(rec, 0x100, 0, data);
	CHECK_EQ(dev_write(rec, 16), -ENETDOWN);
	CHECK_EQ(dev_release(), 0);
	kstub_unload();
	CHECK_EQ(kstub.live_maps, 0);
}

/*
 * A burst as the daemon's transmit ring sends it: with the line each frame
 * goes out in about its bus time, not in timer ticks; without it the writer
 * looks again every tick rather than waiting out its whole bound.
 */
static void test_burst_is_not_paced_by_timer_ticks(void)
{
	static const struct {
		const char *how;
		int no_line;
		unsigned long max_us_per_frame;
	} cases[] = {
		/* a frame takes 540 us on the model; a tick is 4 ms */
		{ "with the line", 0, 1000 },
		{ "without the line", 1, 2 * 1000000 / HZ },
	};

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		static const u8 data[8] = { 0x12, 0x34 };
		int f = failures;
		u8 rec[16];
		u64 start;

		kstub_reset();
		sja_model_reset();
		load_ok();
		kstub.irq_result = cases[i].no_line ? -EBUSY : 0;
		CHECK_EQ(dev_open(), 0);
		make_record(rec, 0x287, 8, data);
		start = kstub.now_us;
		for (int n = 0; n < 31; n++)
			CHECK_EQ(dev_write(rec, 16), 16);
		CHECK_EQ(sja.nsent, 31);
		if (!cases[i].no_line)
			CHECK_EQ(kstub.tick_sleeps, 0);
		CHECK(kstub.now_us - start < 31 * cases[i].max_us_per_frame);
		CHECK_EQ(dev_release(), 0);
		if (failures != f)
			printf("    ... %s: %llu us for 31 frames\n", cases[i].how,
			       (unsigned long long)(kstub.now_us - start));
	}
}

static int sent_with_length(u8 dlc)
{
	int n = 0;

	for (int i = 0; i < sja.nsent; i++)
		n += sja.sent[i].dlc == dlc;
	return n;
}

static void test_transmit_branches(void)
{
	static const struct {
		const char *what;
		int busy_on_entry;	/* an earlier frame holds the buffer, unacknowledged */
		unsigned long abort_us;	/* how long an abort takes, 0: the rest of a frame */
		int ack_on_abort;	/* a node acknowledges the attempt the abort waits for */
		int ret, sent, aborts;
		unsigned long min_ms, max_ms;
	} cases[] = {
		{ "busy buffer frees within the bound", 1, 3000, 0, 16, 1, 0, 0, 10 },
		{ "busy buffer never frees", 1, 1000000, 0, -ETIMEDOUT, 0, 1, 100, 200 },
		{ "abort completes the frame", 0, 0, 1, 16, 1, 1, 100, 200 },
		{ "abort ends the frame unsent", 0, 0, 0, -ETIMEDOUT, 0, 1, 100, 200 },
		{ "abort does not finish", 0, 1000000, 0, -ETIMEDOUT, 0, 1, 100, 200 },
	};

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		static const u8 data[8] = { 0xC0, 0xC1 };
		int f = failures, trs;
		unsigned long ms;
		u8 rec[16];
		u64 start;

		kstub_reset();
		sja_model_reset();
		load_ok();
		CHECK_EQ(dev_open(), 0);
		sja.bus = SJA_BUS_NO_ACK;
		if (cases[i].busy_on_entry) {
			/* a 1-byte frame the controller still tries, its abort under way */
			sja_model_write(16, 0x01);
			sja_model_write(1, 0x01);
			sja_model_write(1, 0x02);
			sja.bus = SJA_BUS_ACK;
		}
		sja.abort_us = cases[i].abort_us;
		sja.ack_on_abort = cases[i].ack_on_abort;
		trs = sja.tr_count;
		sja.at_count = 0;

		make_record(rec, 0x287, 2, data);
		start = kstub.now_us;
		CHECK_EQ(dev_write(rec, 16), cases[i].ret);
		ms = (unsigned long)((kstub.now_us - start) / 1000);
		CHECK(ms >= cases[i].min_ms);
		CHECK(ms <= cases[i].max_ms);
		CHECK_EQ(sja.at_count, cases[i].aborts);
		/* the write's own frame (2 bytes), sent once or not at all */
		CHECK_EQ(sent_with_length(2), cases[i].sent);
		/* no request while the buffer is busy: it would be lost or sent twice */
		if (cases[i].busy_on_entry && cases[i].ret < 0)
			CHECK_EQ(sja.tr_count, trs);
		/* a frame whose abort finished never goes out late */
		if (cases[i].ret < 0 && cases[i].abort_us < 100000) {
			sja.bus = SJA_BUS_ACK;
			kstub_advance_us(200000);
			CHECK_EQ(sent_with_length(2), cases[i].sent);
		}
		CHECK_EQ(dev_release(), 0);
		CHECK_EQ(kstub.faults, 0);
		if (failures != f)
			printf("    ... %s: returned after %lu ms\n", cases[i].what, ms);
		kstub.faults = 0;
	}
}

/*
 * Without the line the writer looks at the controller every tick. An abort
 * that ends, with the frame sent, in the last tick of its wait must still
 * be reported as a frame sent: the board's kernel answers a wait that ran
 * out with 0 without looking at the condition again, so the writer has to
 * look at the status itself. Whatever the write returns, the frame went out
 * exactly when it said so.
 */
static void test_abort_ending_at_the_deadline(void)
{
	static const u8 data[8] = { 0xD0, 0xD1 };
	int sent = 0, unsent = 0;

	/* sweeps the end of the abort over the 20 ms wait and past it, in steps of a sixteenth tick */
	for (unsigned long abort_us = 12000; abort_us <= 32000; abort_us += 250) {
		int f = failures;
		ssize_t ret;
		u8 rec[16];

		kstub_reset();
		sja_model_reset();
		load_ok();
		kstub.irq_result = -EBUSY;
		CHECK_EQ(dev_open(), 0);
		sja.bus = SJA_BUS_NO_ACK;
		sja.abort_us = abort_us;
		sja.ack_on_abort = 1;
		make_record(rec, 0x287, 2, data);
		ret = dev_write(rec, 16);
		CHECK(ret == 16 || ret == -ETIMEDOUT);
		CHECK_EQ(ret == 16, sent_with_length(2) == 1);
		if (ret == 16)
			sent++;
		else
			unsent++;
		CHECK_EQ(dev_release(), 0);
		if (failures != f) {
			printf("    ... abort of %lu us: write returned %zd, %d frame(s) sent\n",
			       abort_us, ret, sent_with_length(2));
			break;
		}
	}
	/* both outcomes were played */
	CHECK(sent > 0);
	CHECK(unsent > 0);
}

/* ---- status request ---- */

static void test_init_status_request(void)
{
	u32 word = 0xFFFFFFFF;

	load_ok();
	CHECK_EQ(dev_open(), 0);
	CHECK_EQ(dev_ioctl(0, &word), 0);
	CHECK_EQ(word, 0);
	CHECK_EQ(dev_ioctl(0, KSTUB_BAD_USER_PTR), -EFAULT);
	CHECK_EQ(dev_ioctl(1, &word), -ENOTTY);
}

/* a 32-bit daemon on a 64-bit kernel asks the same; the board's kernel has no such callers */
static void test_init_status_request_32bit(void)
{
#ifdef CONFIG_COMPAT
	u32 word = 0xFFFFFFFF;

	load_ok();
	CHECK_EQ(dev_open(), 0);
	CHECK(kstub.fops->compat_ioctl != NULL);
	if (!kstub.fops->compat_ioctl)
		return;
	kstub.compat_target = &word;
	CHECK_EQ(kstub.fops->compat_ioctl(&filp, 0, KSTUB_COMPAT_UPTR), 0);
	CHECK_EQ(word, 0);
	kstub.compat_target = KSTUB_BAD_USER_PTR;
	CHECK_EQ(kstub.fops->compat_ioctl(&filp, 0, KSTUB_COMPAT_UPTR), -EFAULT);
	CHECK_EQ(kstub.fops->compat_ioctl(&filp, 1, KSTUB_COMPAT_UPTR), -ENOTTY);
#else
	load_ok();
	CHECK(kstub.fops->compat_ioctl == NULL);
#endif
}

/* ---- runner ---- */

static const struct test tests[] = {
	{ "load_programs_controller_in_order", test_load_programs_controller_in_order },
	{ "failed_check_stops_load_before_next_register", test_failed_check_stops_load_before_next_register },
	{ "refused_registration_fails_load", test_refused_registration_fails_load },
	{ "board_parameters", test_board_parameters },
	{ "unload_leaves_controller_running", test_unload_leaves_controller_running },
	{ "no_interrupt_without_handler", test_no_interrupt_without_handler },
	{ "single_opener", test_single_opener },
	{ "open_without_interrupt_line_still_works", test_open_without_interrupt_line_still_works },
	{ "three_frames_then_nothing", test_three_frames_then_nothing },
	{ "received_frame_layout", test_received_frame_layout },
	{ "read_fault_keeps_frame", test_read_fault_keeps_frame },
	{ "handler_takes_frames_and_wakes_poller", test_handler_takes_frames_and_wakes_poller },
	{ "foreign_interrupts_leave_line_alone", test_foreign_interrupts_leave_line_alone },
	{ "release_leaves_line_and_frames", test_release_leaves_line_and_frames },
	{ "injection_at_every_access", test_injection_at_every_access },
	{ "controller_overrun", test_controller_overrun },
	{ "queue_overrun", test_queue_overrun },
	{ "extended_and_remote_frames_dropped", test_extended_and_remote_frames_dropped },
	{ "absent_controller_ignored", test_absent_controller_ignored },
	{ "write_transmits", test_write_transmits },
	{ "burst_is_not_paced_by_timer_ticks", test_burst_is_not_paced_by_timer_ticks },
	{ "transmit_branches", test_transmit_branches },
	{ "abort_ending_at_the_deadline", test_abort_ending_at_the_deadline },
	{ "write_refuses_bad_records", test_write_refuses_bad_records },
	{ "unacknowledged_frame_is_aborted", test_unacknowledged_frame_is_aborted },
	{ "bus_off_restart", test_bus_off_restart },
	{ "bus_off_noticed_by_poll", test_bus_off_noticed_by_poll },
	{ "proc_counts", test_proc_counts },
	{ "proc_refused", test_proc_refused },
	{ "unload_cancels_pending_restart", test_unload_cancels_pending_restart },
	{ "glue_turns_off_read_back_checks", test_glue_turns_off_read_back_checks },
	{ "init_status_request", test_init_status_request },
	{ "init_status_request_32bit", test_init_status_request_32bit },
};

int main(void)
{
	return run_tests("canDev", tests, sizeof(tests) / sizeof(tests[0]));
}
