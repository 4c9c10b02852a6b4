/*
 * User-space stand-in for the kernel interfaces canDev.c uses, so that the
 * module's source runs unchanged in a test process. Register accesses go to
 * the SJA1000 model; everything the driver asks of the kernel is recorded,
 * and misuse (unbalanced interrupt masking, sleeping under a spinlock,
 * accesses outside a mapping, ...) is reported as a fault of the test.
 *
 * Only libc headers that pull in no <linux/...> header may appear here: the
 * stand-in headers shadow the real ones.
 */
#ifndef KSTUB_H
#define KSTUB_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + (c))
#ifndef LINUX_VERSION_CODE
#define LINUX_VERSION_CODE KERNEL_VERSION(6, 1, 0)
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;

#define __user
#define __iomem
#define __init
#define __exit
#define __force

#define max(a, b) ((a) > (b) ? (a) : (b))

#define container_of(ptr, type, member) \
	((type *)((char *)(ptr) - offsetof(type, member)))

/* Linux's numbers, spelled out: <errno.h> would pull in <linux/errno.h>. */
#define ENOENT		2
#define EIO		5
#define EAGAIN		11
#define ENOMEM		12
#define EFAULT		14
#define EBUSY		16
#define ENODEV		19
#define EINVAL		22
#define ENOTTY		25
#define ENETDOWN	100
#define ETIMEDOUT	110
#define ERESTARTSYS	512

/* module */
struct module;
#define THIS_MODULE ((struct module *)0)
#define MODULE_LICENSE(x)
#define MODULE_DESCRIPTION(x)
#define MODULE_VERSION(x)
#define MODULE_PARM_DESC(name, text)
/* a parameter is known to the stand-in by name, so a test can set it as insmod would */
void kstub_param_add(const char *name, const char *type, void *var);
#define module_param(name, type, perm) \
	static void __attribute__((constructor)) kstub_param_##name(void) \
	{ kstub_param_add(#name, #type, &(name)); }
#define module_init(fn) int init_module(void) { return fn(); }
#define module_exit(fn) void cleanup_module(void) { fn(); }
int init_module(void);
void cleanup_module(void);

/* printk: levels as the board's kernel spells them */
#define KERN_ALERT	"<1>"
#define KERN_WARNING	"<4>"
#define KERN_NOTICE	"<5>"
#define KERN_INFO	"<6>"
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int printk_ratelimit(void);
/* the kernel's load limit on log lines: the driver must still keep count */
#define KSTUB_LOG_LIMIT 8

int scnprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/* /proc: one file of the root, read as the kernel would serve it */
struct proc_dir_entry;
struct seq_file {
	char buf[1024];
	size_t count;
};
void seq_puts(struct seq_file *m, const char *s);
struct proc_dir_entry *proc_create_single(const char *name, unsigned int mode,
					  struct proc_dir_entry *parent,
					  int (*show)(struct seq_file *, void *));
typedef int (read_proc_t)(char *page, char **start, off_t off, int count,
			  int *eof, void *data);
struct proc_dir_entry *create_proc_read_entry(const char *name, unsigned int mode,
					      struct proc_dir_entry *base,
					      read_proc_t *read_proc, void *data);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);
/* reads the file in reads of chunk bytes, as cat does; -1 while it does not exist */
int kstub_proc_read(const char *name, char *out, size_t size, int chunk);

/* I/O memory */
void *ioremap(unsigned long phys, size_t size);
void iounmap(void *addr);
u8 ioread8(const void *addr);
void iowrite8(u8 val, void *addr);
void iowrite32be(u32 val, void *addr);
u32 ioread32(const void *addr);
void iowrite32(u32 val, void *addr);

/* character devices */
struct inode {
	int unused;
};

struct file {
	int unused;
};

typedef struct poll_table_struct {
	int unused;
} poll_table;

#define POLLIN 0x0001
#define POLLERR 0x0008
#define POLLHUP 0x0010
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 16, 0)
typedef unsigned int __poll_t;
#define EPOLLIN ((__poll_t)0x00000001)
#define EPOLLERR ((__poll_t)0x00000008)
#define EPOLLHUP ((__poll_t)0x00000010)
#endif

struct file_operations {
	struct module *owner;
	ssize_t (*read)(struct file *, char *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char *, size_t, loff_t *);
	unsigned int (*poll)(struct file *, poll_table *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
};

int register_chrdev(unsigned int major, const char *name,
		    const struct file_operations *fops);
void unregister_chrdev(unsigned int major, const char *name);

/* interrupts */
typedef enum irqreturn { IRQ_NONE = 0, IRQ_HANDLED = 1 } irqreturn_t;
typedef irqreturn_t (*irq_handler_t)(int, void *);
#define IRQF_SHARED 0x00000080
int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
		const char *name, void *dev);
void free_irq(unsigned int irq, void *dev);
void disable_irq_nosync(unsigned int irq);
void enable_irq(unsigned int irq);

/* locks */
typedef struct {
	int init;
	int held;
} spinlock_t;

struct mutex {
	int init;
	int held;
};

void spin_lock_init(spinlock_t *lock);
void spin_lock(spinlock_t *lock);
void spin_unlock(spinlock_t *lock);
unsigned long kstub_irq_save(void);
void kstub_irq_restore(unsigned long flags);
#define spin_lock_irqsave(lock, flags) \
	do { (flags) = kstub_irq_save(); spin_lock(lock); } while (0)
#define spin_unlock_irqrestore(lock, flags) \
	do { spin_unlock(lock); kstub_irq_restore(flags); } while (0)

void mutex_init(struct mutex *m);
void mutex_lock(struct mutex *m);
int mutex_lock_interruptible(struct mutex *m);
void mutex_unlock(struct mutex *m);

typedef struct {
	int counter;
} atomic_t;
#define atomic_read(v) ((v)->counter)
#define atomic_set(v, i) ((v)->counter = (i))
#define ATOMIC_INIT(i) { (i) }

/* wait queues and poll */
typedef struct {
	int init;
	int wakeups;
	int pollers;
} wait_queue_head_t;

void init_waitqueue_head(wait_queue_head_t *q);
void wake_up_interruptible(wait_queue_head_t *q);
void wake_up(wait_queue_head_t *q);
void poll_wait(struct file *file, wait_queue_head_t *q, poll_table *pt);
/* sleeps until a wake-up on q or the timeout; returns the jiffies left, 0 on timeout */
long kstub_wait(wait_queue_head_t *q, long timeout);
#if LINUX_VERSION_CODE >= KERNEL_VERSION(3, 11, 0)
/* a condition that came true as the time ran out still counts: 1 */
#define wait_event_timeout(wq, cond, timeout) ({ \
	long kstub_left_ = (long)(timeout); \
	bool kstub_cond_; \
	while (!(kstub_cond_ = (cond)) && kstub_left_ > 0) \
		kstub_left_ = kstub_wait(&(wq), kstub_left_); \
	kstub_cond_ ? (kstub_left_ > 0 ? kstub_left_ : 1) : 0; })
#else
/* the board's kernel: 0 once the time is out, without looking at the condition again */
#define wait_event_timeout(wq, cond, timeout) ({ \
	long kstub_left_ = (long)(timeout); \
	if (!(cond)) { \
		for (;;) { \
			if (cond) \
				break; \
			kstub_left_ = kstub_wait(&(wq), kstub_left_); \
			if (!kstub_left_) \
				break; \
		} \
	} \
	kstub_left_; })
#endif

/* 32-bit callers on a 64-bit kernel */
#ifdef CONFIG_COMPAT
typedef u32 compat_uptr_t;
void *compat_ptr(compat_uptr_t uptr);
#endif
/* time */
#define HZ 250
extern unsigned long jiffies;
unsigned long msecs_to_jiffies(unsigned int ms);
#define time_after(a, b) ((long)((b) - (a)) < 0)
void msleep(unsigned int ms);
#if LINUX_VERSION_CODE >= KERNEL_VERSION(2, 6, 36)
void usleep_range(unsigned long min, unsigned long max);
#endif

/* deferred work */
struct work_struct {
	void (*func)(struct work_struct *);
};

struct delayed_work {
	struct work_struct work;
	int pending;
	unsigned long delay;
};

void kstub_init_once(const void *obj, const char *what);
#define INIT_DELAYED_WORK(dw, fn) \
	do { \
		kstub_init_once((dw), "delayed work"); \
		(dw)->work.func = (fn); (dw)->pending = 0; (dw)->delay = 0; \
	} while (0)
bool schedule_delayed_work(struct delayed_work *dw, unsigned long delay);
bool cancel_delayed_work_sync(struct delayed_work *dw);

/* PCI: the cards of the stand-in, probed in index order (lowest address first) */
#define PCI_ANY_ID (~0U)
struct pci_device_id {
	u32 vendor, device, subvendor, subdevice;
};
#define PCI_DEVICE(vend, dev) \
	.vendor = (vend), .device = (dev), \
	.subvendor = PCI_ANY_ID, .subdevice = PCI_ANY_ID

struct pci_dev {
	u16 vendor, device;
	unsigned int irq;
	char name[16];
};

struct device_driver {
	const char *name;
	bool suppress_bind_attrs;
};

struct pci_driver {
	const char *name;
	const struct pci_device_id *id_table;
	int (*probe)(struct pci_dev *dev, const struct pci_device_id *id);
	void (*remove)(struct pci_dev *dev);
	struct device_driver driver;
};

int pci_register_driver(struct pci_driver *drv);
void pci_unregister_driver(struct pci_driver *drv);
int pci_enable_device(struct pci_dev *dev);
void pci_disable_device(struct pci_dev *dev);
int pci_request_regions(struct pci_dev *dev, const char *name);
void pci_release_regions(struct pci_dev *dev);
void *pci_iomap(struct pci_dev *dev, int bar, unsigned long max);
void pci_iounmap(struct pci_dev *dev, void *addr);
const char *pci_name(const struct pci_dev *dev);

/* user copies: a pointer below 4096 stands for an unmapped user address */
#define KSTUB_BAD_USER_PTR ((void *)16)
unsigned long copy_to_user(void *to, const void *from, unsigned long n);
unsigned long copy_from_user(void *to, const void *from, unsigned long n);
#define put_user(x, ptr) ({ \
	__typeof__(*(ptr)) kstub_v_ = (x); \
	copy_to_user((ptr), &kstub_v_, sizeof(kstub_v_)) ? -EFAULT : 0; })

/* ---- what the tests see of the stand-in ---- */

/* the board's defaults: interrupt line and the processor's register base */
#define KSTUB_IRQ_LINE 17
#define KSTUB_IMMR_PHYS 0xE0000000UL

/* the PCI cards: S5920 bridge registers in BAR 0, the controller one port apart in BAR 1 */
#define KSTUB_PCI_CARDS 4
#define KSTUB_PCI_BAR_PHYS(card, bar) (0xD0000000UL + (card) * 0x10000UL + (bar) * 0x1000UL)
#define KSTUB_PCI_BAR_SIZE 0x80UL

struct kstub_pci_card {
	int present;
	struct pci_dev dev;
	/* the card whose controller is the model; the others read all ones */
	int model;
	/* what the calls answer for this card */
	int enable_result, regions_result, iomap_fails;
	int enabled, regions, bound;
	int accesses;		/* register accesses of any width, either BAR */
	u32 intcsr;		/* the bridge's interrupt control */
};

struct kstub_access {
	char op;		/* 'R', 'W' (8 bit), 'L' (32-bit write) */
	unsigned long phys;
	u32 val;
};

struct kstub_state {
	/* faults of the code under test; every test fails on any */
	int faults;
	char fault_msg[256];

	char log[4096];		/* every printk, concatenated */
	struct kstub_access trace[512];
	int ntrace;
	int live_maps;
	int maps_made;

	int chrdev_result;	/* what register_chrdev answers */
	int chrdev_registered;
	unsigned int chrdev_major;
	char chrdev_name[16];
	const struct file_operations *fops;

	unsigned int irq_line;	/* the line request_irq accepts */
	unsigned long immr_phys;	/* where the processor's registers are */

	int irq_result;		/* what request_irq answers */
	int irq_requested;
	irq_handler_t irq_handler;
	void *irq_dev;
	unsigned long irq_flags;
	char irq_name[16];
	int irq_depth;		/* disable depth of the line, shared with another device */
	int irq_calls;
	int irq_none;
	int irqs_off;		/* local interrupts disabled */
	/* request_irq and free_irq call the handler once, as CONFIG_DEBUG_SHIRQ does */
	int debug_shirq;
	/* a foreign interrupt waits for local interrupts to come back on */
	int foreign_pending;

	/* register accesses so far; hook runs once, right after access number hook_at */
	long naccess;
	long hook_at;
	void (*hook)(void);

	int tick_sleeps;	/* sleeps that ended by a timer, not a wake-up */
	int log_lines;		/* lines the rate limit let through */

	/* the /proc file: its name ("" for none), mode and the way it is read */
	char proc_name[16];
	unsigned int proc_mode;
	int (*proc_show)(struct seq_file *, void *);
	read_proc_t *proc_read;
	int proc_fail;		/* creating the file fails */

	/* what compat_ptr() turns KSTUB_COMPAT_UPTR into */
	void *compat_target;

	int spin_held;		/* spinlocks held now */
	u64 now_us;
	struct delayed_work *work;	/* last scheduled */
	wait_queue_head_t *polled_queue;

	/* locks, queues and work initialised so far: a second time would pull them from under a sleeper */
	const void *inited[32];
	int ninited;
	/* the module was unloaded: its code is gone */
	int unloaded;

	struct kstub_pci_card pci[KSTUB_PCI_CARDS];
	struct pci_driver *pci_driver;
};

extern struct kstub_state kstub;

void kstub_reset(void);
void kstub_fault(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* delivers line 17 for as long as it is raised, unmasked and not blocked */
void kstub_irq_deliver(void);
/*
 * Another device on the shared line interrupts; with local interrupts off it
 * is taken when they come back on. Returns what this driver's handler said.
 */
irqreturn_t kstub_irq_foreign(void);
/* checks that the kernel would not disable line 17 here */
void kstub_check_line(void);
#define KSTUB_COMPAT_UPTR 0x10000000U
void kstub_advance_us(unsigned long us);
/* runs the scheduled delayed work as the workqueue would */
bool kstub_run_work(void);
/* sets a module parameter as insmod would; 0, or -ENOENT for a parameter the module lacks */
int kstub_param_set(const char *name, const char *value);
/* unloads the module (cleanup_module) and checks that none of its work outlives it */
void kstub_unload(void);
/* a card whose controller is the model (model 1) or reads all ones (model 0) */
void kstub_pci_add(int card, int model);
/* sysfs unbind and bind of one card; bind returns what the probe said */
void kstub_pci_unbind(int card);
int kstub_pci_bind(int card);

#endif /* KSTUB_H */
