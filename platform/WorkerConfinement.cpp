#include "WorkerConfinement.h"

#include <seccomp.h>

#include <cerrno>
#include <cstring>

#include <QFile>

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Rights of Landlock ABIs newer than the system's headers (3 and 5).
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif

namespace qn {

namespace {

QString failure(const char *what, int error)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(strerror(error)));
}

// The calls refused outright, answered EPERM: networking, file changes,
// programs and processes, tracing.
constexpr int kRefused[] = {
    SCMP_SYS(socket),     SCMP_SYS(socketpair), SCMP_SYS(connect),    SCMP_SYS(bind),       SCMP_SYS(listen),
    SCMP_SYS(accept),     SCMP_SYS(accept4),    SCMP_SYS(creat),      SCMP_SYS(unlink),     SCMP_SYS(unlinkat),
    SCMP_SYS(rename),     SCMP_SYS(renameat),   SCMP_SYS(renameat2),  SCMP_SYS(mkdir),      SCMP_SYS(mkdirat),
    SCMP_SYS(rmdir),      SCMP_SYS(link),       SCMP_SYS(linkat),     SCMP_SYS(symlink),    SCMP_SYS(symlinkat),
    SCMP_SYS(truncate),   SCMP_SYS(chmod),      SCMP_SYS(fchmodat),   SCMP_SYS(chown),      SCMP_SYS(fchownat),
    SCMP_SYS(lchown),     SCMP_SYS(utimensat),  SCMP_SYS(utimes),     SCMP_SYS(mknod),      SCMP_SYS(mknodat),
    SCMP_SYS(execve),     SCMP_SYS(execveat),   SCMP_SYS(fork),       SCMP_SYS(vfork),      SCMP_SYS(ptrace),
    SCMP_SYS(process_vm_writev), SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(removexattr),
    SCMP_SYS(lremovexattr), SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot),
    SCMP_SYS(kill), SCMP_SYS(tkill),
};

// Every file-system right the kernel's Landlock ABI knows: each one handled
// is refused wherever no rule grants it.
uint64_t handledRights(int abi)
{
    uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1; // ABI 1: execute .. make symlink
    if (abi >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5)
        rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    return rights;
}

// Grants reading what path names now (a file, or a folder and everything
// under it), followed through links. A path that names nothing gets no
// rule: true, nothing to grant.
bool grantReading(int rules, uint64_t handled, const QString &path, QString *why)
{
    const int fd = open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        landlock_path_beneath_attr rule{};
        rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | (S_ISDIR(st.st_mode) ? LANDLOCK_ACCESS_FS_READ_DIR : 0);
        rule.allowed_access &= handled;
        rule.parent_fd = fd;
        ok = syscall(SYS_landlock_add_rule, rules, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    }
    if (!ok && why)
        *why = failure("landlock_add_rule", errno);
    close(fd);
    return ok;
}

} // namespace

ReadConfinement::ReadConfinement(const QString &document, const QString &folder)
{
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 0) {
        state_ = errno == ENOSYS || errno == EOPNOTSUPP ? State::Unsupported : State::Failed;
        why_ = failure("landlock_create_ruleset", errno);
        return;
    }
    const uint64_t handled = handledRights(int(abi));
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = handled;
    rules_ = int(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (rules_ < 0) {
        why_ = failure("landlock_create_ruleset", errno);
        return;
    }
    if (!grantReading(rules_, handled, document, &why_) ||
        (!folder.isEmpty() && !grantReading(rules_, handled, folder, &why_)))
        return;
    state_ = State::Ready;
}

ReadConfinement::~ReadConfinement()
{
    if (rules_ >= 0)
        close(rules_);
}

bool ReadConfinement::restrictThisThread(QString *why) const
{
    if (state_ != State::Ready) {
        if (why)
            *why = why_;
        return false;
    }
    if (syscall(SYS_landlock_restrict_self, rules_, 0) != 0) {
        if (why)
            *why = failure("landlock_restrict_self", errno);
        return false;
    }
    return true;
}

std::size_t workerAddressSpaceLimit()
{
    // The opening's 480 MB and the page work's 384 MB are the engine's own
    // bounds; the rest is the engine's store, the libraries' code, two
    // threads' 80 MB stacks, and what a library allocates outside the
    // engine's count, which this cap is there to stop.
    return std::size_t(1536) << 20;
}

bool confineWorker(std::size_t addressSpaceBytes, QString *why)
{
    const rlimit as{addressSpaceBytes, addressSpaceBytes};
    if (setrlimit(RLIMIT_AS, &as) != 0) {
        if (why)
            *why = failure("setrlimit(RLIMIT_AS)", errno);
        return false;
    }
    const rlimit core{0, 0};
    setrlimit(RLIMIT_CORE, &core);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        if (why)
            *why = failure("prctl(PR_SET_NO_NEW_PRIVS)", errno);
        return false;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) {
        if (why)
            *why = QStringLiteral("seccomp_init");
        return false;
    }
    int rc = 0;
    for (int call : kRefused)
        rc = rc ? rc : seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0);
    // Each writing flag refuses an open on its own (a rule compares one
    // masked value); O_TMPFILE holds O_DIRECTORY's bit, so it is matched whole.
    for (scmp_datum_t flag : {scmp_datum_t(O_WRONLY), scmp_datum_t(O_RDWR), scmp_datum_t(O_CREAT),
                              scmp_datum_t(O_TRUNC), scmp_datum_t(O_APPEND), scmp_datum_t(O_TMPFILE)}) {
        rc = rc ? rc
                : seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 1,
                                   SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag));
        rc = rc ? rc
                : seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 1,
                                   SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag));
    }
    // Signals to itself only: never to the reader or anybody else.
    rc = rc ? rc
            : seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(tgkill), 1,
                               SCMP_A0(SCMP_CMP_NE, scmp_datum_t(getpid())));
    // openat2 takes its flags in a structure the filter cannot read:
    // refused, so the C library falls back to openat.
    rc = rc ? rc : seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0);
    // Threads only: clone3's flags are in a structure the filter cannot
    // read, so it is answered as missing and the C library uses clone,
    // whose flags must hold CLONE_THREAD.
    rc = rc ? rc : seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    rc = rc ? rc
            : seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                               SCMP_A0(SCMP_CMP_MASKED_EQ, scmp_datum_t(CLONE_THREAD), 0));
    if (rc == 0)
        rc = seccomp_load(filter);
    seccomp_release(filter);
    if (rc != 0) {
        if (why)
            *why = failure("seccomp", -rc);
        return false;
    }
    return true;
}

} // namespace qn
