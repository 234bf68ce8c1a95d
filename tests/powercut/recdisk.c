// recdisk.c — a recording disk: a FUSE file system of in-memory disk images ("disk0",
// "disk1", ...) that logs, in the one order it receives them, every write (with its bytes)
// and every flush to any of them, and a "mark" file whose writes put a mark in the log.
//
// A loop device on a disk image turns each block write of the file system above it into a
// write here and each cache flush (REQ_PREFLUSH, and FUA, which the loop device emulates
// with a flush) into an fsync here, so the log holds what a real disk receives, in order,
// for every disk at once: replayed to any point (tests/powercut/powercut.py) it gives the
// state a power cut at that instant can leave. Files are opened in direct I/O, so that no
// page cache stands between the loop device and the log.
//
// Log records: 'W' disk(u8) offset(u64) length(u32) bytes...; 'F' disk(u8); 'M' (a mark).
// Usage: recdisk MOUNTPOINT LOG DISKS SIZE_MIB [fuse options]
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int ndisks;
static size_t disk_size;
static unsigned char** disks;
static FILE* logf;

static int disk_of(const char* path) {
  if (strncmp(path, "/disk", 5) != 0) return -1;
  char* end = NULL;
  long n = strtol(path + 5, &end, 10);
  if (end == path + 5 || *end || n < 0 || n >= ndisks) return -1;
  return (int)n;
}

static int rd_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (strcmp(path, "/mark") == 0) {
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    return 0;
  }
  if (disk_of(path) < 0) return -ENOENT;
  st->st_mode = S_IFREG | 0600;
  st->st_nlink = 1;
  st->st_size = (off_t)disk_size;
  return 0;
}

static int rd_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t off,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)off, (void)fi, (void)flags;
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", NULL, 0, 0);
  fill(buf, "..", NULL, 0, 0);
  fill(buf, "mark", NULL, 0, 0);
  for (int i = 0; i < ndisks; ++i) {
    char name[32];
    snprintf(name, sizeof name, "disk%d", i);
    fill(buf, name, NULL, 0, 0);
  }
  return 0;
}

static int rd_open(const char* path, struct fuse_file_info* fi) {
  if (strcmp(path, "/mark") != 0 && disk_of(path) < 0) return -ENOENT;
  fi->direct_io = 1;
  return 0;
}

static int rd_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  (void)size, (void)fi;
  return strcmp(path, "/mark") == 0 ? 0 : -EPERM;
}

static int rd_read(const char* path, char* buf, size_t len, off_t off, struct fuse_file_info* fi) {
  (void)fi;
  int d = disk_of(path);
  if (d < 0) return 0;
  if ((size_t)off >= disk_size) return 0;
  if (len > disk_size - (size_t)off) len = disk_size - (size_t)off;
  memcpy(buf, disks[d] + off, len);
  return (int)len;
}

static int rd_write(const char* path, const char* buf, size_t len, off_t off,
                    struct fuse_file_info* fi) {
  (void)fi;
  if (strcmp(path, "/mark") == 0) {
    fputc('M', logf);
    fflush(logf);
    return (int)len;
  }
  int d = disk_of(path);
  if (d < 0) return -ENOENT;
  if ((size_t)off >= disk_size) return -ENOSPC;
  if (len > disk_size - (size_t)off) len = disk_size - (size_t)off;
  memcpy(disks[d] + off, buf, len);
  unsigned char head[14];
  uint64_t o = (uint64_t)off;
  uint32_t l = (uint32_t)len;
  head[0] = 'W';
  head[1] = (unsigned char)d;
  memcpy(head + 2, &o, 8);
  memcpy(head + 10, &l, 4);
  fwrite(head, 1, sizeof head, logf);
  fwrite(buf, 1, len, logf);
  return (int)len;
}

static int rd_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)datasync, (void)fi;
  int d = disk_of(path);
  if (d < 0) return 0;
  unsigned char rec[2] = {'F', (unsigned char)d};
  fwrite(rec, 1, 2, logf);
  fflush(logf);
  return 0;
}

static const struct fuse_operations ops = {
    .getattr = rd_getattr,
    .readdir = rd_readdir,
    .open = rd_open,
    .truncate = rd_truncate,
    .read = rd_read,
    .write = rd_write,
    .fsync = rd_fsync,
};

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: recdisk MOUNTPOINT LOG DISKS SIZE_MIB [fuse options]\n");
    return 2;
  }
  logf = fopen(argv[2], "wb");
  if (!logf) {
    perror(argv[2]);
    return 1;
  }
  ndisks = atoi(argv[3]);
  disk_size = (size_t)atoi(argv[4]) << 20;
  disks = calloc((size_t)ndisks, sizeof *disks);
  for (int i = 0; i < ndisks; ++i) disks[i] = calloc(1, disk_size);
  // Single-threaded and in the foreground: requests are handled, and logged, one at a time
  // in the order they come.
  char* fargv[16] = {argv[0], argv[1], "-f", "-s", "-o", "allow_other"};
  int fargc = 6;
  for (int i = 5; i < argc && fargc < 15; ++i) fargv[fargc++] = argv[i];
  int rc = fuse_main(fargc, fargv, &ops, NULL);
  fclose(logf);
  return rc;
}
