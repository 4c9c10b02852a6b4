// SPDX-License-Identifier: GPL-2.0
/*
 * sjacan_pci: the character device "can" on an SJA1000 behind an AMCC S5920
 * PCI bridge, the card QEMU emulates: bridge registers in BAR 0, the
 * controller's registers one port apart in I/O BAR 1. One card only: the
 * first one probed (the lowest PCI address) unless "card" names another, so a
 * mainline driver loaded afterwards takes the rest. The card may go (unbind,
 * hot removal) while its device is open: the core tears that down.
 */

#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/pci.h>
#include <linux/string.h>

#include "canCore.h"

#define AMCC_VENDOR		0x10e8
#define AMCC_S5920_CARD		0x8406

#define S5920_BAR		0
#define S5920_SIZE		0x80
#define S5920_INTCSR		0x38
#define INTCSR_ADDON_INT	0x00002000	/* pass the add-on's interrupt to PCI */

#define SJA_BAR			1
#define SJA_SIZE		0x80

static char *card;
module_param(card, charp, 0444);
MODULE_PARM_DESC(card, "PCI address of the card to take (default: the first one)");

/*
 * The card that is this module's: named by "card", or the first probed.
 * Decided before anything can fail, so that a first card whose probe fails
 * is not replaced by the next one, the mainline driver's.
 */
static char chosen[32];
/* the card taken, NULL until then and after it went */
static struct pci_dev *taken;
static void __iomem *bridge;
static void __iomem *regs;

static void sjapci_bridge_irq(bool on)
{
	u32 intcsr = ioread32(bridge + S5920_INTCSR);

	iowrite32(on ? intcsr | INTCSR_ADDON_INT : intcsr & ~INTCSR_ADDON_INT,
		  bridge + S5920_INTCSR);
}

static int sjapci_probe(struct pci_dev *pdev, const struct pci_device_id *id)
{
	/*
	 * QEMU's controller reads 0xFF from the test register in BasicCAN
	 * mode and 0x00 from bus timing and output control in PeliCAN mode.
	 */
	struct sjacan_bus bus = { .stride = 1, .checks = 0 };
	int ret;

	if (!chosen[0])
		snprintf(chosen, sizeof(chosen), "%s", card ? card : pci_name(pdev));
	if (taken || strcmp(chosen, pci_name(pdev)))
		return -ENODEV;

	ret = pci_enable_device(pdev);
	if (ret)
		return ret;
	ret = pci_request_regions(pdev, "sjacan_pci");
	if (ret)
		goto out_disable;
	bridge = pci_iomap(pdev, S5920_BAR, S5920_SIZE);
	regs = pci_iomap(pdev, SJA_BAR, SJA_SIZE);
	if (!bridge || !regs) {
		ret = -ENOMEM;
		goto out_unmap;
	}
	sjapci_bridge_irq(true);

	bus.regs = regs;
	bus.irq = pdev->irq;
	ret = sjacan_core_start(&bus);
	if (ret)
		goto out_irq;
	taken = pdev;
	return 0;

out_irq:
	sjapci_bridge_irq(false);
out_unmap:
	if (regs)
		pci_iounmap(pdev, regs);
	if (bridge)
		pci_iounmap(pdev, bridge);
	regs = NULL;
	bridge = NULL;
	pci_release_regions(pdev);
out_disable:
	pci_disable_device(pdev);
	return ret;
}

/* also while the device is open: the core frees the line and lets go of the registers first */
static void sjapci_remove(struct pci_dev *pdev)
{
	sjacan_core_stop();
	sjapci_bridge_irq(false);
	pci_iounmap(pdev, regs);
	pci_iounmap(pdev, bridge);
	pci_release_regions(pdev);
	pci_disable_device(pdev);
	taken = NULL;
}

static const struct pci_device_id sjapci_ids[] = {
	{ PCI_DEVICE(AMCC_VENDOR, AMCC_S5920_CARD) },
	{ }
};

static struct pci_driver sjapci_driver = {
	.name = "sjacan_pci",
	.id_table = sjapci_ids,
	.probe = sjapci_probe,
	.remove = sjapci_remove,
};

static int __init sjapci_init(void)
{
	int ret;

	sjacan_core_init();
	ret = pci_register_driver(&sjapci_driver);
	if (ret)
		goto out_exit;
	/* a module that took no card would only hold its name */
	if (!taken) {
		ret = -ENODEV;
		goto out_unregister;
	}
	return 0;

out_unregister:
	pci_unregister_driver(&sjapci_driver);
out_exit:
	sjacan_core_exit();
	return ret;
}

static void __exit sjapci_exit(void)
{
	pci_unregister_driver(&sjapci_driver);
	sjacan_core_exit();
}

module_init(sjapci_init);
module_exit(sjapci_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("SJA1000 on an S5920 PCI card as character device \"can\"");
