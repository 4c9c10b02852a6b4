/* The kernel stand-in: records what the driver asks for, models line 17 and time. */
#include <stdio.h>
#include <stdlib.h>

#include "kstub/kstub.h"
#include "sja_model.h"

/* Size of the processor register window above kstub.immr_phys: iowrite32be faults on any write
   outside it or not 4-byte aligned, but still traces it. */
#define IMMR_SIZE	0x100000UL
/* At most this many mappings can be live at once; an ioremap beyond that faults and returns NULL. */
#define NMAPS		16

/* All recorded state; kstub_reset zeroes it for each test, so every field that reset does not set
   starts at zero. */
struct kstub_state kstub;
/* Moved only by kstub_advance_us, which derives it from kstub.now_us. */
unsigned long jiffies;

/* One live ioremap: virt is a made-up address, (slot + 1) << 32, that is never dereferenced;
   to_phys turns an address inside it back into phys. Example: slot 0 gives virt 1 << 32, and virt
   + 5 becomes phys + 5. */
struct mapping {
	int live;
	unsigned long phys;
	size_t size;
	uintptr_t virt;
};

/* Slots are cleared by kstub_reset, so virtual addresses repeat from test to test. */
static struct mapping maps[NMAPS];

/* module parameters: registered once at start-up, as the module's static data */
static struct {
	/* A registered parameter: its name, its type string as kstub_param_set compares it, and the
	   driver's variable. */
	const char *name, *type;
	void *var;
} params[8];
/* kstub_reset leaves the parameter table alone, so registrations persist across tests. */
static int nparams;

/* hook_at becomes -1 because access_done compares it with a count that starts at 1, so no hook
   fires until a test sets a positive count. */
void kstub_reset(void)
{
	memset(&kstub, 0, sizeof(kstub));
	memset(maps, 0, sizeof(maps));
	kstub.hook_at = -1;
	kstub.irq_line = KSTUB_IRQ_LINE;
	kstub.immr_phys = KSTUB_IMMR_PHYS;
	/* start near the wrap so that jiffies comparisons must be wrap-safe */
	jiffies = (unsigned long)-100;
}

/* Every fault is counted, but only the first one's text is kept; later faults only raise
   kstub.faults. */
void kstub_fault(const char *fmt, ...)
{
	va_list ap;

	kstub.faults++;
	if (kstub.faults == 1) {
		va_start(ap, fmt);
		vsnprintf(kstub.fault_msg, sizeof(kstub.fault_msg), fmt, ap);
		va_end(ap);
	}
}

/* Appends to kstub.log at its current end; once the log is full the text is cut off, and the value
   returned is the untruncated length vsnprintf reports. */
int printk(const char *fmt, ...)
{
	size_t len = strlen(kstub.log);
	va_list ap;
	int n;

	/*
	 * The board's console writes synchronously: a line takes as long as
	 * the controller's FIFO lasts, so printing with interrupts off (in the
	 * handler, under an irqsave lock) loses the frames it reports on.
	 */
	if (kstub.irqs_off)
		kstub_fault("printk with interrupts off: \"%s\"", fmt);
	va_start(ap, fmt);
	n = vsnprintf(kstub.log + len, sizeof(kstub.log) - len, fmt, ap);
	va_end(ap);
	return n;
}

/* Returns the number of characters stored, not the would-be length: size 8 and an 11-character
   result store 7 and return 7. A zero size writes nothing. */
int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	int n;

	if (!size)
		return 0;
	va_start(ap, fmt);
	n = vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n < (int)size ? n : (int)size - 1;
}

/* ---- /proc ---- */

static struct proc_dir_entry *proc_make(const char *name, unsigned int mode)
{
	/* Only one /proc entry may exist. The checks run before the injected proc_fail, so a failing
	   creation is still checked for context, and the pointer returned is only a non-NULL token. */
	if (kstub.proc_name[0])
		kstub_fault("/proc/%s made while /proc/%s exists", name, kstub.proc_name);
	if (kstub.irqs_off || kstub.spin_held)
		kstub_fault("/proc/%s made while atomic", name);
	if (kstub.proc_fail)
		return NULL;
	snprintf(kstub.proc_name, sizeof(kstub.proc_name), "%s", name);
	kstub.proc_mode = mode;
	return (struct proc_dir_entry *)kstub.proc_name;
}

struct proc_dir_entry *proc_create_single(const char *name, unsigned int mode,
					  struct proc_dir_entry *parent,
					  int (*show)(struct seq_file *, void *))
{
	/* The show callback is recorded before creation; kstub_proc_read prefers it over a read_proc
	   callback. */
	kstub.proc_show = show;
	return proc_make(name, mode);
}

struct proc_dir_entry *create_proc_read_entry(const char *name, unsigned int mode,
					      struct proc_dir_entry *base,
					      read_proc_t *read_proc, void *data)
{
	kstub.proc_read = read_proc;
	return proc_make(name, mode);
}

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	/* The name is cleared even when it did not match, so one wrong removal faults only once. */
	if (strcmp(name, kstub.proc_name) != 0)
		kstub_fault("/proc/%s removed, not there", name);
	kstub.proc_name[0] = '\0';
}

/* Clamps so the buffer always stays NUL-terminated: with count already at size - 1, n becomes 0
   and nothing more is copied. */
void seq_puts(struct seq_file *m, const char *s)
{
	size_t n = strlen(s);

	if (m->count + n >= sizeof(m->buf))
		n = sizeof(m->buf) - 1 - m->count;
	memcpy(m->buf + m->count, s, n);
	m->count += n;
	m->buf[m->count] = '\0';
}

/* Returns 0 with the entry's text in out, or -1 when no entry has that name, the read callback
   misbehaves, or the text does not fit in size. */
int kstub_proc_read(const char *name, char *out, size_t size, int chunk)
{
	static char page[4096];
	size_t len = 0;

	if (!kstub.proc_name[0] || strcmp(name, kstub.proc_name) != 0)
		return -1;
	if (kstub.proc_show) {
		static struct seq_file m;

		m.count = 0;
		m.buf[0] = '\0';
		kstub.proc_show(&m, NULL);
		snprintf(out, size, "%s", m.buf);
		return 0;
	}
	/* the old interface: the reader's offset moves by what each call gave */
	for (;;) {
		char *start = NULL;
		int eof = 0;
		int n;

		/* Each call sees a freshly filled page, so a reader that relies on the page keeping the
		   previous call's text gets the fill pattern instead. */
		memset(page, 0x5A, sizeof(page));
		/* The offset is what earlier calls gave. Example: 250 bytes with chunk 100 are read at
		   offsets 0, 100 and 200, as 100, 100 and 50 bytes. */
		n = kstub.proc_read(page, &start, (off_t)len, chunk, &eof, NULL);
		/* A call must give at most chunk bytes and, when it gives any, set start. */
		if (n < 0 || n > chunk || (n && !start))
			return -1;
		/* Using >= keeps one byte free for the terminator written after the loop. */
		if (len + n >= size)
			return -1;
		memcpy(out + len, start, n);
		len += n;
		if (eof || !n)
			break;
	}
	out[len] = '\0';
	return 0;
}

/* The counter never decays: a test gets KSTUB_LOG_LIMIT lines in all, then 0 until kstub_reset. */
int printk_ratelimit(void)
{
	if (kstub.log_lines >= KSTUB_LOG_LIMIT)
		return 0;
	kstub.log_lines++;
	return 1;
}

/* Every call here that may sleep checks first that no spinlock is held and interrupts are on. */
static void might_sleep(const char *what)
{
	if (kstub.spin_held || kstub.irqs_off)
		kstub_fault("%s while atomic", what);
}

/* ---- I/O memory ---- */

void *ioremap(unsigned long phys, size_t size)
{
	/* Takes the first free slot, so a mapping made after an iounmap can get the same address
	   again. live_maps counts current mappings and maps_made counts all of them. */
	for (int i = 0; i < NMAPS; i++) {
		if (!maps[i].live) {
			maps[i] = (struct mapping){ 1, phys, size,
				(uintptr_t)(i + 1) << 32 };
			kstub.live_maps++;
			kstub.maps_made++;
			return (void *)maps[i].virt;
		}
	}
	kstub_fault("out of mappings");
	return NULL;
}

/* Only the exact start address of a live mapping is accepted; a pointer into its middle faults. */
void iounmap(void *addr)
{
	for (int i = 0; i < NMAPS; i++) {
		if (maps[i].live && maps[i].virt == (uintptr_t)addr) {
			maps[i].live = 0;
			kstub.live_maps--;
			return;
		}
	}
	kstub_fault("iounmap of %p, not mapped", addr);
}

/* Addresses are checked against each mapping's size, so a register past the size given to ioremap
   faults here. */
static bool to_phys(const void *addr, unsigned long *phys)
{
	uintptr_t a = (uintptr_t)addr;

	for (int i = 0; i < NMAPS; i++) {
		if (maps[i].live && a >= maps[i].virt &&
		    a < maps[i].virt + maps[i].size) {
			*phys = maps[i].phys + (unsigned long)(a - maps[i].virt);
			return true;
		}
	}
	kstub_fault("access to %p outside any mapping", addr);
	return false;
}

/* Entries past the trace's capacity are dropped without notice. */
static void trace(char op, unsigned long phys, u32 val)
{
	if (kstub.ntrace < (int)(sizeof(kstub.trace) / sizeof(kstub.trace[0])))
		kstub.trace[kstub.ntrace++] = (struct kstub_access){ op, phys, val };
}

/* Only byte accesses that reached a register are counted, so the hook runs right after the
   hook_at-th such access. */
static void access_done(void)
{
	if (++kstub.naccess == kstub.hook_at && kstub.hook)
		kstub.hook();
}

/* the card whose BAR holds phys, or -1 */
static int pci_card_at(unsigned long phys, int bar)
{
	for (int i = 0; i < KSTUB_PCI_CARDS; i++) {
		unsigned long base = KSTUB_PCI_BAR_PHYS(i, bar);

		if (kstub.pci[i].present && phys >= base &&
		    phys < base + KSTUB_PCI_BAR_SIZE)
			return i;
	}
	return -1;
}

/* The access is counted even when it is refused; a card must be enabled and hold its regions. */
static bool pci_access(int card)
{
	struct kstub_pci_card *c = &kstub.pci[card];

	c->accesses++;
	if (!c->enabled || !c->regions) {
		kstub_fault("access to card %d, %s", card,
			    c->enabled ? "its regions not requested" : "disabled");
		return false;
	}
	return true;
}

/* Kept apart from -1: the access is valid and traced, but no controller answers it. */
#define REG_ALL_ONES	(-2)

/*
 * The model's register at phys: on the board's local bus, or in BAR 1 of
 * the card that holds the model; REG_ALL_ONES for another card's
 * controller, which does not answer; -1 for no register at all.
 */
static int sja_reg(unsigned long phys)
{
	/* Computed before any check; the local-bus branch tests phys >= SJA_MODEL_BASE first, because
	   the unsigned subtraction wraps below the base. */
	unsigned long off = phys - SJA_MODEL_BASE;
	int card = pci_card_at(phys, 1);

	if (card >= 0) {
		if (!pci_access(card))
			return -1;
		if (!kstub.pci[card].model)
			return REG_ALL_ONES;
		/* On a card the registers lie one byte apart, matching the driver's stride of 1. On the
		   local bus they lie SJA_MODEL_STRIDE apart: SJA_MODEL_BASE + 3 * SJA_MODEL_STRIDE is
		   register 3, and a misaligned address faults. */
		off = phys - KSTUB_PCI_BAR_PHYS(card, 1);
		if (off < SJA_MODEL_NREGS)
			return (int)off;
	} else if (phys >= SJA_MODEL_BASE && off % SJA_MODEL_STRIDE == 0 &&
		   off / SJA_MODEL_STRIDE < SJA_MODEL_NREGS) {
		return (int)(off / SJA_MODEL_STRIDE);
	}
	kstub_fault("byte access at %#lx is no controller register", phys);
	return -1;
}

u8 ioread8(const void *addr)
{
	unsigned long phys;
	int reg;
	u8 val;

	/* A refused or unmapped access reads 0xFF without being traced or counted; a card without the
	   model also reads 0xFF, but that read is traced. */
	if (!to_phys(addr, &phys) || (reg = sja_reg(phys)) == -1)
		return 0xFF;
	val = reg == REG_ALL_ONES ? 0xFF : sja_model_read((unsigned int)reg);
	trace('R', phys, val);
	access_done();
	return val;
}

void iowrite8(u8 val, void *addr)
{
	unsigned long phys;
	int reg;

	if (!to_phys(addr, &phys) || (reg = sja_reg(phys)) == -1)
		return;
	trace('W', phys, val);
	/* A write to a card without the model is traced and counted but changes nothing. */
	if (reg != REG_ALL_ONES)
		sja_model_write((unsigned int)reg, val);
	access_done();
	/* a level line the write raised interrupts at once */
	kstub_irq_deliver();
}

/* the bridge's 32-bit registers: only its interrupt control is used */
static u32 *bridge_reg(const void *addr, char op, u32 val)
{
	/* Only BAR 0 offset 0x38, the driver's S5920_INTCSR, is accepted. Lowercase 'r' and 'l' mark
	   these 32-bit accesses in the trace, apart from byte 'R'/'W' and big-endian 'L'. */
	unsigned long phys;
	int card;

	if (!to_phys(addr, &phys))
		return NULL;
	card = pci_card_at(phys, 0);
	if (card < 0 || phys - KSTUB_PCI_BAR_PHYS(card, 0) != 0x38) {
		kstub_fault("32-bit access at %#lx is no bridge register", phys);
		return NULL;
	}
	if (!pci_access(card))
		return NULL;
	trace(op, phys, val);
	/* Each card keeps its own intcsr, zero after reset; no interrupt delivery here reads it. */
	return &kstub.pci[card].intcsr;
}

u32 ioread32(const void *addr)
{
	u32 *reg = bridge_reg(addr, 'r', 0);

	/* A refused read returns all ones, as an absent PCI device would. */
	return reg ? *reg : 0xFFFFFFFF;
}

void iowrite32(u32 val, void *addr)
{
	u32 *reg = bridge_reg(addr, 'l', val);

	if (reg)
		*reg = val;
}

void iowrite32be(u32 val, void *addr)
{
	unsigned long phys;

	if (!to_phys(addr, &phys))
		return;
	if (phys < kstub.immr_phys || phys >= kstub.immr_phys + IMMR_SIZE || phys % 4)
		kstub_fault("32-bit write at %#lx is no processor register", phys);
	/* Nothing is stored: the write is only traced, even after a fault. */
	trace('L', phys, val);
}

/* ---- character devices ---- */

int register_chrdev(unsigned int major, const char *name,
		    const struct file_operations *fops)
{
	/* An injected chrdev_result is returned before any bookkeeping, so a failed registration
	   leaves nothing to unregister. The major is recorded as given, and 0 is returned in every
	   other case. */
	might_sleep("register_chrdev");
	if (kstub.chrdev_result)
		return kstub.chrdev_result;
	if (kstub.chrdev_registered)
		kstub_fault("device registered twice");
	kstub.chrdev_registered = 1;
	kstub.chrdev_major = major;
	snprintf(kstub.chrdev_name, sizeof(kstub.chrdev_name), "%s", name);
	kstub.fops = fops;
	return 0;
}

void unregister_chrdev(unsigned int major, const char *name)
{
	if (!kstub.chrdev_registered || major != kstub.chrdev_major ||
	    strcmp(name, kstub.chrdev_name))
		kstub_fault("unregister_chrdev(%u, %s) of no such device", major, name);
	kstub.chrdev_registered = 0;
}

/* ---- interrupt line 17, shared with another device ---- */

static irqreturn_t call_handler(void);

int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
		const char *name, void *dev)
{
	/* A wrong line or a second request faults but still goes on to install the handler. */
	might_sleep("request_irq");
	if (irq != kstub.irq_line)
		kstub_fault("request_irq(%u), the line is %u", irq, kstub.irq_line);
	if (kstub.irq_result)
		return kstub.irq_result;
	if (kstub.irq_requested)
		kstub_fault("line requested twice");
	kstub.irq_requested = 1;
	kstub.irq_handler = handler;
	kstub.irq_dev = dev;
	kstub.irq_flags = flags;
	snprintf(kstub.irq_name, sizeof(kstub.irq_name), "%s", name);
	/* With debug_shirq the handler runs once at once, before the driver may expect it; the
	   delivery after it then serves a line that is already raised. */
	if (kstub.debug_shirq)
		call_handler();
	kstub_irq_deliver();
	return 0;
}

void free_irq(unsigned int irq, void *dev)
{
	/* Saved before the handler is cleared, so the debug_shirq call below can still reach it. */
	irq_handler_t handler = kstub.irq_handler;

	might_sleep("free_irq");
	if (irq != kstub.irq_line || !kstub.irq_requested || dev != kstub.irq_dev) {
		kstub_fault("free_irq(%u, %p) of a handler not installed", irq, dev);
		return;
	}
	kstub.irq_requested = 0;
	kstub.irq_handler = NULL;
	/* the handler must cope with an interrupt even now, and say it is not its own */
	if (kstub.debug_shirq) {
		kstub.irqs_off = 1;
		kstub.irq_calls++;
		if (handler((int)kstub.irq_line, dev) == IRQ_NONE)
			kstub.irq_none++;
		kstub.irqs_off = 0;
	}
	/* Once the handler is gone, a model line still raised faults, so the controller must be quiet
	   before free_irq. */
	kstub_check_line();
}

void disable_irq_nosync(unsigned int irq)
{
	if (irq != kstub.irq_line)
		kstub_fault("disable_irq_nosync(%u)", irq);
	/* Disables nest: each one needs a matching enable_irq before delivery resumes. */
	kstub.irq_depth++;
}

void enable_irq(unsigned int irq)
{
	if (irq != kstub.irq_line || kstub.irq_depth == 0) {
		kstub_fault("unbalanced enable_irq(%u)", irq);
		return;
	}
	kstub.irq_depth--;
	/* An interrupt raised while disabled is delivered at once when the depth returns to zero. */
	kstub_irq_deliver();
}

/* the handler runs with local interrupts off, as in the kernel */
static irqreturn_t call_handler(void)
{
	irqreturn_t ret;

	kstub.irqs_off = 1;
	kstub.irq_calls++;
	ret = kstub.irq_handler((int)kstub.irq_line, kstub.irq_dev);
	if (ret == IRQ_NONE)
		kstub.irq_none++;
	kstub.irqs_off = 0;
	return ret;
}

/* Checked after free_irq and before each delivery. */
void kstub_check_line(void)
{
	/* a level-triggered line nobody clears: "nobody cared", the line is disabled */
	if (sja_model_irq_raised() && !kstub.irq_requested)
		kstub_fault("line 17 asserted with no handler installed");
}

void kstub_irq_deliver(void)
{
	int rounds = 0;

	kstub_check_line();
	/* A foreign interrupt held back while interrupts were off is replayed first, once they are on. */
	if (kstub.foreign_pending && !kstub.irqs_off) {
		kstub.foreign_pending = 0;
		kstub_irq_foreign();
	}
	while (kstub.irq_requested && kstub.irq_depth == 0 && !kstub.irqs_off &&
	       sja_model_irq_raised()) {
		/* A handler that never clears the model's line faults on the 101st round instead of
		   looping forever. */
		if (++rounds > 100) {
			kstub_fault("interrupt storm on line 17");
			return;
		}
		call_handler();
	}
}

/* The other device on the shared line interrupts: the handler runs whatever the model's state, and
   each IRQ_NONE it returns is counted. With interrupts off the interrupt is only remembered. */
irqreturn_t kstub_irq_foreign(void)
{
	irqreturn_t ret;

	if (kstub.irqs_off) {
		kstub.foreign_pending = 1;
		return IRQ_NONE;
	}
	if (!kstub.irq_requested || kstub.irq_depth)
		return IRQ_NONE;
	ret = call_handler();
	kstub_irq_deliver();
	return ret;
}

/* ---- locks ---- */

/* the module's locks, queues and work are set up once per load, never again under a sleeper */
void kstub_init_once(const void *obj, const char *what)
{
	for (int i = 0; i < kstub.ninited; i++) {
		if (kstub.inited[i] == obj) {
			kstub_fault("%s initialised twice", what);
			return;
		}
	}
	if (kstub.ninited < (int)(sizeof(kstub.inited) / sizeof(kstub.inited[0])))
		kstub.inited[kstub.ninited++] = obj;
}

void spin_lock_init(spinlock_t *lock)
{
	kstub_init_once(lock, "spinlock");
	lock->init = 1;
	lock->held = 0;
}

/* kstub.spin_held counts every held lock, so might_sleep sees any of them. */
void spin_lock(spinlock_t *lock)
{
	if (!lock->init)
		kstub_fault("spinlock used before spin_lock_init");
	if (lock->held)
		kstub_fault("spinlock taken twice: deadlock");
	lock->held = 1;
	kstub.spin_held++;
}

void spin_unlock(spinlock_t *lock)
{
	if (!lock->held)
		kstub_fault("spinlock released while free");
	lock->held = 0;
	kstub.spin_held--;
}

/* The previous state is returned, so nested saves restore the outer one. */
unsigned long kstub_irq_save(void)
{
	unsigned long flags = (unsigned long)kstub.irqs_off;

	kstub.irqs_off = 1;
	return flags;
}

/* Restoring to on delivers whatever was raised meanwhile; restoring to off delivers nothing, since
   kstub_irq_deliver needs interrupts on. */
void kstub_irq_restore(unsigned long flags)
{
	kstub.irqs_off = (int)flags;
	kstub_irq_deliver();
}

void mutex_init(struct mutex *m)
{
	kstub_init_once(m, "mutex");
	m->init = 1;
	m->held = 0;
}

void mutex_lock(struct mutex *m)
{
	might_sleep("mutex_lock");
	if (!m->init)
		kstub_fault("mutex used before mutex_init");
	if (m->held)
		kstub_fault("mutex taken twice: deadlock");
	m->held = 1;
}

/* Never interrupted: it always takes the mutex and returns 0. */
int mutex_lock_interruptible(struct mutex *m)
{
	mutex_lock(m);
	return 0;
}

void mutex_unlock(struct mutex *m)
{
	if (!m->held)
		kstub_fault("mutex released while free");
	m->held = 0;
}

/* ---- wait queues ---- */

void init_waitqueue_head(wait_queue_head_t *q)
{
	kstub_init_once(q, "wait queue");
	/* Cleared after the check, which resets the wake-up and poller counts. */
	memset(q, 0, sizeof(*q));
	q->init = 1;
}

/* Only counts: kstub_wait notices a wake-up by this counter changing. */
void wake_up_interruptible(wait_queue_head_t *q)
{
	if (!q->init)
		kstub_fault("wake-up on a queue never initialised");
	q->wakeups++;
}

void wake_up(wait_queue_head_t *q)
{
	wake_up_interruptible(q);
}

void poll_wait(struct file *file, wait_queue_head_t *q, poll_table *pt)
{
	if (!q->init)
		kstub_fault("poll_wait on a queue never initialised");
	/* A NULL poll table registers nothing, as when poll is called only to check readiness. */
	if (pt) {
		q->pollers++;
		kstub.polled_queue = q;
	}
}

/* ---- time: sleeping advances the clock and the controller ---- */

unsigned long msecs_to_jiffies(unsigned int ms)
{
	/* Rounds up, so any nonzero time waits at least one tick: 1 ms gives (HZ + 999) / 1000, which
	   is 1 for any HZ up to 1000. 0 ms gives 0. */
	return ((unsigned long)ms * HZ + 999) / 1000;
}

void kstub_advance_us(unsigned long us)
{
	kstub.now_us += us;
	/* Derived from the total, so rounding never accumulates; it uses the same -100 offset as
	   kstub_reset. */
	jiffies = (unsigned long)-100 + (unsigned long)(kstub.now_us * HZ / 1000000);
	sja_model_advance(us);
}

/* time runs in small steps, so the controller's interrupts come on time */
long kstub_wait(wait_queue_head_t *q, long timeout)
{
	unsigned long end = jiffies + (unsigned long)timeout;
	/* The counter is sampled on entry, so a wake-up that came before the call goes unseen. */
	int woken = q->wakeups;

	might_sleep("wait_event_timeout");
	if (!q->init)
		kstub_fault("wait on a queue never initialised");
	/* time_after keeps the loop correct across the jiffies wrap. A timeout of 0 never enters it
	   and returns 0. */
	while (time_after(end, jiffies)) {
		kstub_advance_us(10);
		kstub_irq_deliver();
		if (q->wakeups != woken)
			return time_after(end, jiffies) ? (long)(end - jiffies) : 1;
	}
	kstub.tick_sleeps++;
	return 0;
}

void msleep(unsigned int ms)
{
	might_sleep("msleep");
	/* No interrupt is delivered here: what the model raised during the sleep runs at the next
	   delivery. */
	kstub.tick_sleeps++;
	/* a sleep lasts at least until the next tick and one more */
	kstub_advance_us((unsigned long)ms * 1000 + 1000000 / HZ);
}

void usleep_range(unsigned long min, unsigned long max)
{
	might_sleep("usleep_range");
	if (min > max)
		kstub_fault("usleep_range(%lu, %lu)", min, max);
	kstub.tick_sleeps++;
	/* Only the minimum passes, so the clock moves by min. */
	kstub_advance_us(min);
}

/* ---- deferred work ---- */

bool schedule_delayed_work(struct delayed_work *dw, unsigned long delay)
{
	if (!dw->work.func)
		kstub_fault("delayed work scheduled before INIT_DELAYED_WORK");
	if (kstub.unloaded)
		kstub_fault("delayed work scheduled after unload: it would run in freed code");
	/* Already pending: false, and the first delay stays. Only the last work scheduled is
	   remembered for kstub_run_work. */
	if (dw->pending)
		return false;
	dw->pending = 1;
	dw->delay = delay;
	kstub.work = dw;
	return true;
}

bool cancel_delayed_work_sync(struct delayed_work *dw)
{
	bool was = dw->pending;

	might_sleep("cancel_delayed_work_sync");
	/* Cancelling never runs the work; the return says whether it was pending. */
	dw->pending = 0;
	return was;
}

bool kstub_run_work(void)
{
	struct delayed_work *dw = kstub.work;

	if (!dw || !dw->pending)
		return false;
	if (kstub.unloaded)
		kstub_fault("delayed work run after unload: freed code");
	/* The clock moves by the whole delay first, so the work sees the time it would run at. */
	kstub_advance_us(dw->delay * 1000000 / HZ);
	/* Pending is cleared before the function runs, so the work may schedule itself again. */
	dw->pending = 0;
	dw->work.func(&dw->work);
	return true;
}

/* ---- user copies ---- */

static bool user_ok(const void *p)
{
	/* Addresses in the first page count as bad user pointers: copy_to_user then copies nothing and
	   copy_from_user zeroes the destination, both returning n. */
	return (uintptr_t)p >= 4096;
}

unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
	might_sleep("copy_to_user");
	if (!user_ok(to))
		return n;
	memcpy(to, from, n);
	return 0;
}

unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
	might_sleep("copy_from_user");
	if (!user_ok(from)) {
		memset(to, 0, n);
		return n;
	}
	memcpy(to, from, n);
	return 0;
}

#ifdef CONFIG_COMPAT
void *compat_ptr(compat_uptr_t uptr)
{
	/* Only KSTUB_COMPAT_UPTR maps to a test's buffer; any other value is taken as an address. */
	return uptr == KSTUB_COMPAT_UPTR ? kstub.compat_target : (void *)(uintptr_t)uptr;
}
#endif

/* ---- module parameters and unloading ---- */

void kstub_param_add(const char *name, const char *type, void *var)
{
	/* Past eight parameters, registrations are dropped without a fault. */
	if (nparams < (int)(sizeof(params) / sizeof(params[0])))
		params[nparams++] = (typeof(params[0])){ name, type, var };
}

int kstub_param_set(const char *name, const char *value)
{
	for (int i = 0; i < nparams; i++) {
		if (strcmp(params[i].name, name))
			continue;
		/* Base 0 accepts a 0x prefix; a charp keeps the caller's pointer itself, so the string
		   must outlive its use. */
		if (!strcmp(params[i].type, "int"))
			*(int *)params[i].var = (int)strtol(value, NULL, 0);
		else if (!strcmp(params[i].type, "ulong"))
			*(unsigned long *)params[i].var = strtoul(value, NULL, 0);
		else if (!strcmp(params[i].type, "charp"))
			*(const char **)params[i].var = value;
		else
			kstub_fault("parameter %s of type %s", name, params[i].type);
		return 0;
	}
	return -ENOENT;
}

void kstub_unload(void)
{
	/* Runs the module's exit, then faults on each resource it left behind. */
	cleanup_module();
	if (kstub.work && kstub.work->pending)
		kstub_fault("delayed work left pending at unload: it would run in freed code");
	if (kstub.irq_requested)
		kstub_fault("interrupt handler left installed at unload");
	if (kstub.chrdev_registered)
		kstub_fault("device left registered at unload");
	if (kstub.live_maps)
		kstub_fault("%d mapping(s) left at unload", kstub.live_maps);
	/* From here on, scheduling or running the work faults. */
	kstub.unloaded = 1;
}

/* ---- PCI ---- */

static int pci_index(const struct pci_dev *dev)
{
	for (int i = 0; i < KSTUB_PCI_CARDS; i++)
		if (&kstub.pci[i].dev == dev)
			return i;
	/* An unknown device falls back to card 0 after the fault. */
	kstub_fault("PCI call for a device the stand-in does not know");
	return 0;
}

void kstub_pci_add(int card, int model)
{
	struct kstub_pci_card *c = &kstub.pci[card];

	c->present = 1;
	c->model = model;
	c->dev.vendor = 0x10e8;
	c->dev.device = 0x8406;
	c->dev.irq = kstub.irq_line;
	/* Card 0 is 0000:00:03.0 and card 1 is 0000:00:04.0, so a lower index is a lower address and
	   is probed first. The ids and the line match the driver's table, and all cards share one
	   line. */
	snprintf(c->dev.name, sizeof(c->dev.name), "0000:00:%02x.0", 3 + card);
}

const char *pci_name(const struct pci_dev *dev)
{
	return dev->name;
}

int pci_enable_device(struct pci_dev *dev)
{
	struct kstub_pci_card *c = &kstub.pci[pci_index(dev)];

	might_sleep("pci_enable_device");
	if (c->enable_result)
		return c->enable_result;
	/* A counter: each enable needs its own disable. */
	c->enabled++;
	return 0;
}

void pci_disable_device(struct pci_dev *dev)
{
	struct kstub_pci_card *c = &kstub.pci[pci_index(dev)];

	if (!c->enabled)
		kstub_fault("pci_disable_device of %s, not enabled", dev->name);
	else
		c->enabled--;
}

int pci_request_regions(struct pci_dev *dev, const char *name)
{
	struct kstub_pci_card *c = &kstub.pci[pci_index(dev)];

	/* Checked before the injected result, so a failing request is still checked for order. */
	if (!c->enabled)
		kstub_fault("regions of %s requested while disabled", dev->name);
	if (c->regions_result)
		return c->regions_result;
	if (c->regions)
		kstub_fault("regions of %s requested twice", dev->name);
	c->regions = 1;
	return 0;
}

void pci_release_regions(struct pci_dev *dev)
{
	struct kstub_pci_card *c = &kstub.pci[pci_index(dev)];

	if (!c->regions)
		kstub_fault("regions of %s released, not held", dev->name);
	c->regions = 0;
}

void *pci_iomap(struct pci_dev *dev, int bar, unsigned long max)
{
	int card = pci_index(dev);
	struct kstub_pci_card *c = &kstub.pci[card];

	if (!c->regions || (bar != 0 && bar != 1)) {
		kstub_fault("pci_iomap(%s, %d) without its regions", dev->name, bar);
		return NULL;
	}
	if (c->iomap_fails)
		return NULL;
	/* A max of 0 or one beyond the BAR maps the whole BAR. */
	return ioremap(KSTUB_PCI_BAR_PHYS(card, bar),
		       max && max < KSTUB_PCI_BAR_SIZE ? max : KSTUB_PCI_BAR_SIZE);
}

void pci_iounmap(struct pci_dev *dev, void *addr)
{
	(void)pci_index(dev);
	iounmap(addr);
}

/* what a probe that failed, or a removal, must have given back */
static void pci_check_released(int card, const char *after)
{
	/* A card is released only when it is disabled, holds no regions and has no mapping in either
	   BAR. */
	struct kstub_pci_card *c = &kstub.pci[card];
	unsigned long phys;

	if (c->enabled || c->regions)
		kstub_fault("card %d still %s after %s", card,
			    c->enabled ? "enabled" : "holding its regions", after);
	for (int i = 0; i < NMAPS; i++) {
		phys = maps[i].phys;
		if (maps[i].live && (pci_card_at(phys, 0) == card ||
				     pci_card_at(phys, 1) == card))
			kstub_fault("card %d still mapped after %s", card, after);
	}
}

static int pci_probe(int card)
{
	struct kstub_pci_card *c = &kstub.pci[card];
	const struct pci_device_id *id;
	int ret;

	/* The walk stops at the entry whose vendor is 0, which ends the table. */
	for (id = kstub.pci_driver->id_table; id->vendor; id++)
		if (id->vendor == c->dev.vendor && id->device == c->dev.device)
			break;
	if (!id->vendor)
		return -ENODEV;
	ret = kstub.pci_driver->probe(&c->dev, id);
	/* A probe that fails must have given back everything it took. */
	if (ret)
		pci_check_released(card, "a failed probe");
	else
		c->bound = 1;
	return ret;
}

int pci_register_driver(struct pci_driver *drv)
{
	might_sleep("pci_register_driver");
	if (kstub.pci_driver)
		kstub_fault("PCI driver registered twice");
	kstub.pci_driver = drv;
	/* Cards are probed in index order. Probe errors are not passed on and 0 is always returned, so
	   the driver must find out from its own state whether it took a card. */
	for (int i = 0; i < KSTUB_PCI_CARDS; i++)
		if (kstub.pci[i].present)
			pci_probe(i);
	return 0;
}

void kstub_pci_unbind(int card)
{
	struct kstub_pci_card *c = &kstub.pci[card];

	if (!kstub.pci_driver || !c->bound) {
		kstub_fault("unbind of card %d, not bound", card);
		return;
	}
	/* Removal may come while the device is open; afterwards the card must be fully released. */
	kstub.pci_driver->remove(&c->dev);
	c->bound = 0;
	pci_check_released(card, "its removal");
}

int kstub_pci_bind(int card)
{
	if (!kstub.pci_driver || kstub.pci[card].bound) {
		kstub_fault("bind of card %d, no driver or bound already", card);
		return -EBUSY;
	}
	return pci_probe(card);
}

void pci_unregister_driver(struct pci_driver *drv)
{
	might_sleep("pci_unregister_driver");
	if (kstub.pci_driver != drv) {
		kstub_fault("PCI driver unregistered, not registered");
		return;
	}
	/* Unregistering removes every bound card first, as the kernel does. */
	for (int i = 0; i < KSTUB_PCI_CARDS; i++)
		if (kstub.pci[i].bound)
			kstub_pci_unbind(i);
	kstub.pci_driver = NULL;
}
