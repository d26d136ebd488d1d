// Loaded with LD_PRELOAD into a program under test: flock on any file or folder under QUORVEL_TEST_NO_LOCKS_UNDER
// fails with ENOLCK, as on a network home whose lock service is down. Everything else is locked as usual.

#include <dlfcn.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int flock(int fd, int operation)
{
    using Real = int (*)(int, int);
    static Real const real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "flock"));
    char const* under = std::getenv("QUORVEL_TEST_NO_LOCKS_UNDER");
    if (under && *under) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char path[4096];
        auto const length = ::readlink(link, path, sizeof path - 1);
        std::size_t const prefix = std::strlen(under);
        if (length > 0) {
            path[length] = '\0';
            if (std::strncmp(path, under, prefix) == 0 && (path[prefix] == '/' || path[prefix] == '\0')) {
                errno = ENOLCK;
                return -1;
            }
        }
    }
    return real(fd, operation);
}
