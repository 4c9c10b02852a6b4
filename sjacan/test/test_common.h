/*
 * What the module's user-space tests share: checks, the device's calls as
 * the VFS makes them, frame records, and the runner that gives every test a
 * process of its own, so each starts from a freshly "booted" module.
 * Included once by each test program.
 */
#ifndef TEST_COMMON_H
#define TEST_COMMON_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kstub/kstub.h"
#include "sja_model.h"

#define CAN_IRQ_FLAGS_SHARED	0x80
/* the module logs each kind of frame loss at most once in this time */
#define LOSS_LOG_GAP_US		5000000

static int failures;

#define CHECK(cond) do { \
	if (!(cond)) { \
		printf("    %s:%d: CHECK(%s)\n", __FILE__, __LINE__, #cond); \
		failures++; \
	} \
} while (0)

#define CHECK_EQ(a, b) do { \
	long long a_ = (long long)(a), b_ = (long long)(b); \
	if (a_ != b_) { \
		printf("    %s:%d: %s == %lld, expected %s == %lld\n", \
		       __FILE__, __LINE__, #a, a_, #b, b_); \
		failures++; \
	} \
} while (0)

#define CHECK_STR(a, b) do { \
	if (strcmp((a), (b))) { \
		printf("    %s:%d: %s is\n\"%s\"\n    expected\n\"%s\"\n", \
		       __FILE__, __LINE__, #a, (a), (b)); \
		failures++; \
	} \
} while (0)

static const char MSG_MAJOR[] =
	"<6>can: version " SJACAN_VERSION "\n"
	"<6>I was assigned major number 250. Create a device file with: "
	"'mknod /dev/can c 250 0'.\n";
static const char MSG_INIT_FAILED[] = "<1>Initialization of SJA100 error!!!\n";

static struct file filp;
static struct inode ino;

/* ---- helpers ---- */

static inline void load_ok(void)
{
	int ret = init_module();

	if (ret || !kstub.fops) {
		printf("    load failed with %d\n%s", ret, kstub.log);
		exit(1);
	}
	kstub.log[0] = '\0';
}

static inline int dev_open(void)
{
	return kstub.fops->open(&ino, &filp);
}

static inline int dev_release(void)
{
	return kstub.fops->release(&ino, &filp);
}

static inline unsigned int dev_poll(void)
{
	poll_table pt;

	return kstub.fops->poll(&filp, &pt);
}

static inline ssize_t dev_read(void *buf, size_t count)
{
	loff_t pos = 0;

	return kstub.fops->read(&filp, buf, count, &pos);
}

static inline ssize_t dev_write(const void *buf, size_t count)
{
	loff_t pos = 0;

	return kstub.fops->write(&filp, buf, count, &pos);
}

static inline long dev_ioctl(unsigned int cmd, void *arg)
{
	return kstub.fops->unlocked_ioctl(&filp, cmd, (unsigned long)arg);
}

/* a record as the daemon builds it: native-order identifier */
static inline void make_record(u8 rec[16], u32 id, u8 len, const u8 *data)
{
	memset(rec, 0, 16);
	memcpy(rec, &id, 4);
	rec[4] = len;
	memcpy(rec + 5, data, 8);
}

static inline u32 record_id(const u8 rec[16])
{
	u32 id;

	memcpy(&id, rec, 4);
	return id;
}

static inline void receive(u32 id, u8 dlc, u8 first)
{
	u8 data[8];

	for (int i = 0; i < 8; i++)
		data[i] = (u8)(first + i);
	sja_model_receive(id, 0, dlc, data);
	kstub_irq_deliver();
}

/* how often needle occurs in the kernel log */
static inline int log_count(const char *needle)
{
	int n = 0;

	for (const char *p = kstub.log; (p = strstr(p, needle)); p++)
		n++;
	return n;
}

/*
 * Runs fn(i) in a child process of its own, as on a module loaded afresh
 * (its statics and parameters as insmod leaves them); its output is
 * kept. Returns 0 when the case passed.
 */
static inline int in_fresh_module(void (*fn)(size_t), size_t i)
{
	pid_t pid;
	int status;

	fflush(stdout);
	pid = fork();
	if (pid == 0) {
		failures = 0;
		kstub_reset();
		sja_model_reset();
		fn(i);
		if (kstub.faults)
			printf("    kernel stand-in: %s\n", kstub.fault_msg);
		fflush(stdout);
		_exit(failures || kstub.faults ? 1 : 0);
	}
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct test {
	const char *name;
	void (*fn)(void);
};

static int run_one(const struct test *t)
{
	kstub_reset();
	sja_model_reset();
	t->fn();
	/* whatever the test did, the shared line must end up usable */
	if (kstub.irq_depth)
		kstub_fault("line 17 left masked (depth %d)", kstub.irq_depth);
	kstub_check_line();
	if (kstub.faults) {
		printf("    kernel stand-in: %d fault(s), first: %s\n",
		       kstub.faults, kstub.fault_msg);
		failures++;
	}
	return failures ? 1 : 0;
}

static int run_tests(const char *what, const struct test *tests, size_t n)
{
	int passed = 0, failed = 0;

	printf("%s against kernel interfaces %d.%d.%d\n", what,
	       LINUX_VERSION_CODE >> 16, (LINUX_VERSION_CODE >> 8) & 0xFF,
	       LINUX_VERSION_CODE & 0xFF);
	for (size_t i = 0; i < n; i++) {
		pid_t pid;
		int status;

		fflush(stdout);
		pid = fork();
		if (pid == 0) {
			int rc = run_one(&tests[i]);

			/* _exit does not flush: without this a pipe sees only FAIL */
			fflush(stdout);
			_exit(rc);
		}
		waitpid(pid, &status, 0);
		if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
			passed++;
			printf("  ok    %s\n", tests[i].name);
		} else {
			failed++;
			printf("  FAIL  %s%s\n", tests[i].name,
			       WIFSIGNALED(status) ? " (crashed)" : "");
		}
	}
	printf("%d passed, %d failed\n", passed, failed);
	return failed ? 1 : 0;
}

#endif /* TEST_COMMON_H */
