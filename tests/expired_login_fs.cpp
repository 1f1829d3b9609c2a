// A file system whose login has run out, as a network share's client reports
// it once a Kerberos ticket has expired: it mounts, and then answers every
// request with EKEYEXPIRED. Speaks the kernel's FUSE protocol itself, so the
// suite needs no FUSE library.
//
//   expired_login_fs MOUNTPOINT
//
// Prints "ready" once mounted, and runs until the mount goes away.
#include <linux/fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

bool reply(int fd, const fuse_in_header &in, int error, const void *body = nullptr, size_t size = 0)
{
    fuse_out_header out{};
    out.len = uint32_t(sizeof out + size);
    out.error = -error;
    out.unique = in.unique;
    std::vector<char> message(sizeof out + size);
    std::memcpy(message.data(), &out, sizeof out);
    if (size)
        std::memcpy(message.data() + sizeof out, body, size);
    return ::write(fd, message.data(), message.size()) == ssize_t(message.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: expired_login_fs MOUNTPOINT\n");
        return 2;
    }
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "/dev/fuse: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount("smb://kerberos-srv/ablage", argv[1], "fuse.expiredlogin", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        std::fprintf(stderr, "mount: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 1024 * 1024);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == ENOENT))
            continue;
        // ENODEV: unmounted.
        if (got < ssize_t(sizeof(fuse_in_header)))
            return 0;
        fuse_in_header in;
        std::memcpy(&in, buffer.data(), sizeof in);
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init;
            std::memcpy(&init, buffer.data() + sizeof in, sizeof init);
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = init.minor < FUSE_KERNEL_MINOR_VERSION ? init.minor : FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = init.max_readahead;
            out.max_write = 4096;
            reply(fd, in, 0, &out, sizeof out);
            break;
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            break; // no answer expected
        default:
            reply(fd, in, EKEYEXPIRED);
        }
    }
}
