/*
 * Tests of canDev.c with the PCI glue (sjacan_pci.ko), run unchanged against
 * the kernel stand-in's PCI cards and the controller model: which card the
 * module takes, and a card taken away while its device is open.
 */
#include "test_common.h"

#define CARD_A		0
#define CARD_B		1
#define INTCSR_ADDON	0x2000
#define POLL_GONE	(POLLERR | POLLHUP)

/* the records it reads until none is left: ids into got, their number returned */
static int read_all(u32 *got, int max)
{
	u8 rec[16];
	int n = 0;

	while (n < max && dev_read(rec, 16) == 16)
		got[n++] = record_id(rec);
	return n;
}

/*
 * One card only: the first probed (the lowest address) unless "card" names
 * another; the rest stay for the mainline driver, untouched.
 */
static const struct {
	const char *card;	/* the parameter */
	int model;		/* the card whose controller works */
	int taken;		/* -1: none */
} take_cases[] = {
	{ NULL, CARD_A, CARD_A },
	{ "0000:00:04.0", CARD_B, CARD_B },
	{ "0000:00:09.0", CARD_A, -1 },
};

static void take_case(size_t i)
{
	int taken = take_cases[i].taken;

	kstub_pci_add(CARD_A, take_cases[i].model == CARD_A);
	kstub_pci_add(CARD_B, take_cases[i].model == CARD_B);
	if (take_cases[i].card)
		CHECK_EQ(kstub_param_set("card", take_cases[i].card), 0);
	CHECK_EQ(init_module(), taken < 0 ? -ENODEV : 0);
	CHECK_EQ(kstub.chrdev_registered, taken >= 0);
	for (int c = CARD_A; c <= CARD_B; c++) {
		CHECK_EQ(kstub.pci[c].bound, c == taken);
		if (c != taken) {
			CHECK_EQ(kstub.pci[c].accesses, 0);
			CHECK_EQ(kstub.pci[c].enabled, 0);
		}
	}
	if (taken >= 0) {
		u8 rec[16];

		CHECK(kstub.pci[taken].intcsr & INTCSR_ADDON);
		CHECK_EQ(dev_open(), 0);
		receive(0x7FF, 8, 1);
		CHECK_EQ(kstub.irq_calls, 1);
		CHECK_EQ(dev_read(rec, 16), 16);
		CHECK_EQ(record_id(rec), 0x7FF);
		CHECK_EQ(dev_release(), 0);
		kstub_unload();
		CHECK(!(kstub.pci[taken].intcsr & INTCSR_ADDON));
	}
	CHECK_EQ(kstub.live_maps, 0);
	if (failures)
		printf("    ... card %s\n", take_cases[i].card ? take_cases[i].card : "unset");
}

static void test_takes_first_or_named_card(void)
{
	for (size_t i = 0; i < sizeof(take_cases) / sizeof(take_cases[0]); i++)
		if (in_fresh_module(take_case, i))
			failures++;
}

/*
 * The first card is the module's even when its probe fails: the next one
 * belongs to the mainline driver, and taking it instead would swap the two
 * devices silently. The load fails, with nothing held.
 */
static const struct {
	const char *what;
	int enable_result, regions_result, iomap_fails;
} failing_cases[] = {
	{ "cannot be enabled", -EIO, 0, 0 },
	{ "its regions are taken", 0, -EBUSY, 0 },
	{ "its registers cannot be mapped", 0, 0, 1 },
	{ "its controller does not answer", 0, 0, 0 },
};

static void failing_case(size_t i)
{
	/* the working controller is the second card's */
	kstub_pci_add(CARD_A, 0);
	kstub_pci_add(CARD_B, 1);
	kstub.pci[CARD_A].enable_result = failing_cases[i].enable_result;
	kstub.pci[CARD_A].regions_result = failing_cases[i].regions_result;
	kstub.pci[CARD_A].iomap_fails = failing_cases[i].iomap_fails;
	CHECK(init_module() < 0);
	CHECK(!kstub.chrdev_registered);
	CHECK_EQ(kstub.pci[CARD_A].bound, 0);
	CHECK_EQ(kstub.pci[CARD_B].bound, 0);
	CHECK_EQ(kstub.pci[CARD_B].enabled, 0);
	CHECK_EQ(kstub.pci[CARD_B].accesses, 0);
	CHECK_EQ(kstub.live_maps, 0);
	CHECK(kstub.pci_driver == NULL);
	if (failures)
		printf("    ... the first card %s\n", failing_cases[i].what);
}

static void test_first_card_failing_takes_no_other(void)
{
	for (size_t i = 0; i < sizeof(failing_cases) / sizeof(failing_cases[0]); i++)
		if (in_fresh_module(failing_case, i))
			failures++;
}

/*
 * The card goes (sysfs unbind, hot removal) while the daemon holds the
 * device: the line is freed and every register given back at once; the
 * open file's calls answer -ENODEV without touching the card, and a poller
 * is woken to find that out. No card is taken while that file is open; once
 * it is closed the card comes back fresh, with none of the old frames.
 */
static void test_card_removed_while_open(void)
{
	static const u8 data[8];
	u32 got[8];
	u8 rec[16];
	u32 word;
	int woken, accesses;

	kstub_pci_add(CARD_A, 1);
	load_ok();
	CHECK_EQ(dev_open(), 0);
	CHECK_EQ(dev_poll(), 0);
	receive(0x101, 1, 0);
	CHECK(kstub.polled_queue != NULL);
	if (!kstub.polled_queue)
		return;
	woken = kstub.polled_queue->wakeups;

	kstub_pci_unbind(CARD_A);
	CHECK(!kstub.irq_requested);
	CHECK(!kstub.chrdev_registered);
	CHECK_EQ(kstub.live_maps, 0);
	CHECK(kstub.polled_queue->wakeups > woken);

	accesses = kstub.pci[CARD_A].accesses;
	CHECK_EQ(dev_poll(), POLL_GONE);
	CHECK_EQ(dev_read(rec, 16), -ENODEV);
	make_record(rec, 0x287, 1, data);
	CHECK_EQ(dev_write(rec, 16), -ENODEV);
	CHECK_EQ(dev_ioctl(0, &word), -ENODEV);
	CHECK_EQ(kstub.pci[CARD_A].accesses, accesses);
	CHECK_EQ(kstub_pci_bind(CARD_A), -EBUSY);
	CHECK_EQ(dev_release(), 0);

	CHECK_EQ(kstub_pci_bind(CARD_A), 0);
	CHECK(kstub.chrdev_registered);
	CHECK_EQ(dev_open(), 0);
	receive(0x202, 2, 0);
	CHECK_EQ(dev_poll(), POLLIN);
	CHECK_EQ(read_all(got, 8), 1);
	CHECK_EQ(got[0], 0x202);
	CHECK_EQ(dev_ioctl(0, &word), 0);
	CHECK_EQ(word, 0);
	CHECK_EQ(dev_release(), 0);
	kstub_unload();
}

/*
 * A card removed within the 100 ms between a bus-off and its restart: the
 * restart is cancelled, the removed device never arms another, and the card
 * taken next restarts after its own bus-off instead of waiting for good for
 * the one that was cancelled. Unloading with a restart due cancels it too.
 */
static void test_card_removed_soon_after_bus_off(void)
{
	static const u8 data[8] = { 0x42 };
	u8 rec[16];

	kstub_pci_add(CARD_A, 1);
	load_ok();
	CHECK_EQ(dev_open(), 0);
	make_record(rec, 0x287, 1, data);
	sja.bus = SJA_BUS_FAULT;
	CHECK_EQ(dev_write(rec, 16), -ENETDOWN);
	CHECK(kstub.work && kstub.work->pending);
	if (!kstub.work)
		return;

	kstub_pci_unbind(CARD_A);
	CHECK(!kstub.work->pending);
	CHECK_EQ(dev_poll(), POLL_GONE);
	CHECK_EQ(dev_write(rec, 16), -ENODEV);
	CHECK(!kstub.work->pending);
	CHECK_EQ(dev_release(), 0);

	sja.bus = SJA_BUS_ACK;
	CHECK_EQ(kstub_pci_bind(CARD_A), 0);
	CHECK_EQ(dev_open(), 0);
	kstub_advance_us(10000);
	CHECK_EQ(dev_write(rec, 16), 16);

	sja.bus = SJA_BUS_FAULT;
	CHECK_EQ(dev_write(rec, 16), -ENETDOWN);
	CHECK(kstub.work->pending);
	sja.bus = SJA_BUS_ACK;
	CHECK(kstub_run_work());
	kstub_advance_us(10000);
	CHECK_EQ(dev_write(rec, 16), 16);

	sja.bus = SJA_BUS_FAULT;
	CHECK_EQ(dev_write(rec, 16), -ENETDOWN);
	CHECK(kstub.work->pending);
	CHECK_EQ(dev_release(), 0);
	kstub_unload();
}

static const struct test tests[] = {
	{ "takes_first_or_named_card", test_takes_first_or_named_card },
	{ "first_card_failing_takes_no_other", test_first_card_failing_takes_no_other },
	{ "card_removed_while_open", test_card_removed_while_open },
	{ "card_removed_soon_after_bus_off", test_card_removed_soon_after_bus_off },
};

int main(void)
{
	return run_tests("canPci", tests, sizeof(tests) / sizeof(tests[0]));
}
