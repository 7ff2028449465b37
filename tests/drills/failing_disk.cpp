// Preloaded into a drilled program: while the flag file exists, writes to
// files under the drilled folder fail with the errno the flag file names,
// "ENOSPC" (the disk is full) or "EROFS" (the folder went read-only, which
// also refuses opening its files for writing). A root sandbox can neither
// fill a disk on purpose nor keep root out of a folder, so the failure is
// made at the system call, where the program meets it.
//   NORVIK_FAULT_FOLDER  the folder whose files fail
//   NORVIK_FAULT_FLAG    the flag file
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int activeFault() {
    const char* flag = std::getenv("NORVIK_FAULT_FLAG");
    if (!flag) return 0;
    const int descriptor = ::open(flag, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return 0;
    char name[16] = {};
    const ssize_t count = ::read(descriptor, name, sizeof name - 1);
    ::close(descriptor);
    if (count <= 0) return 0;
    if (std::strncmp(name, "ENOSPC", 6) == 0) return ENOSPC;
    if (std::strncmp(name, "EROFS", 5) == 0) return EROFS;
    return 0;
}

bool underFaultFolder(const std::string& path) {
    const char* folder = std::getenv("NORVIK_FAULT_FOLDER");
    if (!folder || !*folder) return false;
    const std::string prefix = std::string(folder) + '/';
    return path.compare(0, prefix.size(), prefix) == 0;
}

std::string pathOf(int descriptor) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

bool opensForWriting(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) != 0; }

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// A relative path is taken from the working folder; the program names its logs in full.
int refusedOpen(const char* path, int flags) {
    if (!opensForWriting(flags) || !underFaultFolder(path)) return 0;
    return activeFault() == EROFS ? EROFS : 0;
}

}  // namespace

extern "C" {

ssize_t write(int descriptor, const void* data, size_t size) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (size > 0) {
        if (const int fault = activeFault(); fault != 0 && underFaultFolder(pathOf(descriptor))) {
            errno = fault;
            return -1;
        }
    }
    return real(descriptor, data, size);
}

// SQLite writes its pages at offsets.
ssize_t pwrite(int descriptor, const void* data, size_t size, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (size > 0) {
        if (const int fault = activeFault(); fault != 0 && underFaultFolder(pathOf(descriptor))) {
            errno = fault;
            return -1;
        }
    }
    return real(descriptor, data, size, offset);
}

ssize_t pwrite64(int descriptor, const void* data, size_t size, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    if (size > 0) {
        if (const int fault = activeFault(); fault != 0 && underFaultFolder(pathOf(descriptor))) {
            errno = fault;
            return -1;
        }
    }
    return real(descriptor, data, size, offset);
}

int open(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (const int refused = refusedOpen(path, flags)) {
        errno = refused;
        return -1;
    }
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (const int refused = refusedOpen(path, flags)) {
        errno = refused;
        return -1;
    }
    return real(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (const int refused = refusedOpen(path, flags)) {
        errno = refused;
        return -1;
    }
    return real(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (const int refused = refusedOpen(path, flags)) {
        errno = refused;
        return -1;
    }
    return real(folder, path, flags, mode);
}

}  // extern "C"
