/* Preloaded into the Wine that has links (see README.md beside this file): makes each link it creates followable.
 *
 * That Wine keeps a link's data in a hidden .REPARSE_POINT folder as a chain of Unix symbolic links whose last one
 * should name the target as "${WINEPREFIX}/dosdevices/c:/...", beside a passthrough link "${WINEPREFIX}" that
 * points at the prefix. Two slips in its code break the chain: the passthrough link is made with symlink(),
 * relative to the process's working folder instead of the chain's folder, so it never appears; and for a long
 * target the last link's text keeps bytes of an earlier piece before "${WINEPREFIX}". A link or junction then
 * works inside a path (link\file) but cannot be opened, listed or followed as itself. This library writes the
 * last link of the chain with the prefix spelled out (the text after the last "${WINEPREFIX}" is the target inside
 * the prefix), which is where the intended chain leads. Every other call is passed on unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <limits.h>
#include <sys/stat.h>
#include <dirent.h>

static const char kPrefixName[] = "${WINEPREFIX}";
/* The prefix as Wine spells it: the target of the passthrough link it tries to make just before. */
static __thread char prefix[4096];

static int ends_with(const char* text, const char* tail) {
    size_t a = strlen(text), b = strlen(tail);
    return a >= b && strcmp(text + a - b, tail) == 0;
}

static const char* last_prefix_name(const char* text) {
    const char* last = NULL;
    for (const char* at = strstr(text, kPrefixName); at != NULL; at = strstr(at + 1, kPrefixName)) last = at;
    return last;
}

int symlink(const char* target, const char* path) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "symlink");
    if (ends_with(path, kPrefixName) && strlen(target) < sizeof(prefix)) strcpy(prefix, target);
    return real(target, path);
}

int symlinkat(const char* target, int dirfd, const char* path) {
    static int (*real)(const char*, int, const char*);
    if (!real) real = (int (*)(const char*, int, const char*))dlsym(RTLD_NEXT, "symlinkat");
    const char* inside = last_prefix_name(target);
    const char* base = prefix[0] != '\0' ? prefix : getenv("WINEPREFIX");
    char fixed[8192];
    if (inside != NULL && base != NULL &&
        snprintf(fixed, sizeof(fixed), "%s%s", base, inside + sizeof(kPrefixName) - 1) < (int)sizeof(fixed)) {
        return real(fixed, dirfd, path);
    }
    return real(target, dirfd, path);
}

/* Once the chain can be followed, a third slip shows: after a rename, the server names the renamed file by the
 * realpath() of its new name, which for a link is its target, and Wine then rebuilds the moved link's data over
 * the target (a moved link would replace what it points at). A link of this Wine is a Unix link into
 * .REPARSE_POINT; its own name is the name of the moved file, as on Windows. */
char* realpath(const char* path, char* resolved) {
    static char* (*real)(const char*, char*);
    if (!real) real = (char* (*)(const char*, char*))dlsym(RTLD_NEXT, "realpath");
    char text[PATH_MAX];
    ssize_t length = readlink(path, text, sizeof(text) - 1);
    const char* slash = strrchr(path, '/');
    if (length > 0 && slash != NULL && slash[1] != '\0') {
        text[length] = '\0';
        if (strncmp(text, ".REPARSE_POINT/", 15) == 0) {
            char folder[PATH_MAX];
            if ((size_t)(slash - path) >= sizeof(folder)) return real(path, resolved);
            memcpy(folder, path, (size_t)(slash - path));
            folder[slash - path] = '\0';
            char* parent = real(slash == path ? "/" : folder, NULL);
            if (parent == NULL) return NULL;
            size_t need = strlen(parent) + strlen(slash) + 1;
            char* out = resolved != NULL ? resolved : malloc(need > PATH_MAX ? need : PATH_MAX);
            if (out != NULL) snprintf(out, PATH_MAX, "%s%s", strcmp(parent, "/") == 0 ? "" : parent, slash);
            free(parent);
            return out;
        }
    }
    return real(path, resolved);
}

/* A fourth slip, in the server: its test of whether a folder is empty (made before every folder is removed)
 * duplicates the folder's descriptor, opens "." relative to the copy and never closes the copy. Each removed folder
 * costs the server one descriptor for good; after some twenty thousand (a long proof) it can open nothing more, and
 * every later call of every program fails. That open is the only one of its kind in the server, so there the copy is
 * closed once it has served. */
static int in_server(void) {
    static int known = -1;
    if (known < 0) known = strstr(program_invocation_short_name, "wineserver") != NULL;
    return known;
}

int openat(int dirfd, const char* path, int flags, ...) {
    static int (*real)(int, const char*, int, ...);
    if (!real) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    const int result = real(dirfd, path, flags, mode);
    if (dirfd >= 0 && strcmp(path, ".") == 0 && flags == (O_RDONLY | O_DIRECTORY | O_NONBLOCK) && in_server()) {
        const int saved = errno;
        close(dirfd);
        errno = saved;
    }
    return result;
}

/* A fifth slip, in the server: when a rename replaces a link, the link's entry goes but its data stays in
 * .REPARSE_POINT. Windows has no such leftover: the folder that held the link keeps a hidden entry for good, is never
 * empty again and cannot be removed, and a later tree removal there fails part-way. So when the server renames onto
 * (or unlinks, to rename a folder onto it) an entry that is a link of this Wine, the data that link named goes too,
 * and the hidden folder with it once it is empty. */
static int link_data_of(const char* path, char* data, size_t size) {
    char text[PATH_MAX];
    const ssize_t length = readlink(path, text, sizeof(text) - 1);
    if (length <= 15) return 0;
    text[length] = '\0';
    if (strncmp(text, ".REPARSE_POINT/", 15) != 0) return 0;
    const char* name = text + 15;
    const char* end = strchr(name, '/');
    if (end == NULL || end == name) return 0;
    const size_t name_length = (size_t)(end - name);
    if ((name_length == 1 && name[0] == '.') || (name_length == 2 && name[0] == '.' && name[1] == '.')) return 0;
    const char* slash = strrchr(path, '/');
    const size_t folder_length = slash != NULL ? (size_t)(slash - path) + 1 : 0;
    return snprintf(data, size, "%.*s.REPARSE_POINT/%.*s", (int)folder_length, path, (int)name_length, name) <
           (int)size;
}

static void remove_all(int folder, const char* name) {
    struct stat status;
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(status.st_mode)) {
        unlinkat(folder, name, 0);
        return;
    }
    static int (*real_openat)(int, const char*, int, ...);
    if (!real_openat) real_openat = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    const int inner = real_openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) return;
    DIR* listing = fdopendir(inner);
    if (listing == NULL) {
        close(inner);
        return;
    }
    for (struct dirent* entry; (entry = readdir(listing)) != NULL;) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) remove_all(inner, entry->d_name);
    }
    closedir(listing);
    unlinkat(folder, name, AT_REMOVEDIR);
}

static void forget_link_data(const char* data) {
    const int saved = errno;
    remove_all(AT_FDCWD, data);
    char hidden[PATH_MAX];
    snprintf(hidden, sizeof(hidden), "%s", data);
    char* slash = strrchr(hidden, '/');
    if (slash != NULL) {
        *slash = '\0';
        rmdir(hidden); /* only when no other link keeps data there */
    }
    errno = saved;
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    char data[PATH_MAX];
    const int replaces_link = in_server() && link_data_of(to, data, sizeof(data));
    const int result = real(from, to);
    if (result == 0 && replaces_link) forget_link_data(data);
    return result;
}

int unlink(const char* path) {
    static int (*real)(const char*);
    if (!real) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    char data[PATH_MAX];
    const int removes_link = in_server() && link_data_of(path, data, sizeof(data));
    const int result = real(path);
    if (result == 0 && removes_link) forget_link_data(data);
    return result;
}
