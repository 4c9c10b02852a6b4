/*
 * Tests of canDev.c with the PCI glue (sjacan_pci.ko), run unchanged against
 * the kernel stand-in's PCI cards and the controller model: which card the
 * module takes.
 */
#include "test_common.h"

#define CARD_A		0
#define CARD_B		1
#define INTCSR_ADDON	0x2000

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

static const struct test tests[] = {
	{ "takes_first_or_named_card", test_takes_first_or_named_card },
};

int main(void)
{
	return run_tests("canPci", tests, sizeof(tests) / sizeof(tests[0]));
}
