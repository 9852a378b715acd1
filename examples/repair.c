/* SPDX-License-Identifier: MIT */
/* repair.c - restore a protected stream from two or more damaged copies of it, none of which the
 * decoder could restore alone, and keep the repaired stream only when every chunk was restored.
 *
 *   repair OUTPUT COPY COPY... */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <kestrune.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_COPIES 8

static size_t read_at(void* user, void* dest, size_t size, int64_t offset) {
  const int fd = *(const int*)user;
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, (char*)dest + done, size - done, (off_t)(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += (size_t)got;
  }
  return done;
}

/* The repaired stream, exactly as the encoder writes it. */
static int write_stream(void* user, const void* data, size_t size) {
  return fwrite(data, 1, size, user) == size ? 0 : -1;
}

/* Every place of the restored stream: say where each chunk came from when it was not intact. */
static void on_place(void* user, const kestrune_repaired_chunk* chunk) {
  (void)user;
  if (chunk->status == KESTRUNE_REPAIR_INTACT) return;
  fprintf(stderr, "chunk %lld: %s", (long long)chunk->number,
          chunk->status == KESTRUNE_REPAIR_LOST ? "lost" : "repaired from");
  for (size_t t = 0; t < chunk->source_count; t++) {
    fprintf(stderr, " copy %d (%zu blocks)", chunk->sources[t].copy, chunk->sources[t].used_count);
  }
  fputc('\n', stderr);
}

int main(int argc, char** argv) {
  if (argc < 4 || argc - 2 > MAX_COPIES) {
    fprintf(stderr, "usage: repair OUTPUT COPY COPY...\n");
    return 2;
  }
  const int copies = argc - 2;
  int fds[MAX_COPIES];
  kestrune_source sources[MAX_COPIES];
  const kestrune_source* given[MAX_COPIES];
  for (int c = 0; c < copies; c++) {
    struct stat st;
    fds[c] = open(argv[c + 2], O_RDONLY);
    if (fds[c] < 0 || fstat(fds[c], &st) != 0) {
      perror(argv[c + 2]);
      return 1;
    }
    KESTRUNE_SIZED(&sources[c]);
    sources[c].user = &fds[c];
    sources[c].length = st.st_size; /* a file: read at offsets */
    sources[c].read_at = read_at;
    given[c] = &sources[c];
  }
  kestrune_scanner* scanner = kestrune_scanner_create(given, copies);
  if (scanner == NULL) {
    fprintf(stderr, "repair: out of memory\n");
    return 1;
  }

  /* The stream goes to a file beside the output, renamed only once it is known to be whole. */
  char partial[4096];
  snprintf(partial, sizeof partial, "%s.partial", argv[1]);
  FILE* out = fopen(partial, "wb");
  if (out == NULL) {
    perror(partial);
    return 1;
  }
  const kestrune_params params = kestrune_default_params();
  kestrune_scan_callbacks callbacks;
  KESTRUNE_SIZED(&callbacks);
  callbacks.user = out;
  callbacks.stream = write_stream;
  callbacks.repaired = on_place;
  kestrune_repair_summary summary;
  KESTRUNE_SIZED(&summary);
  const kestrune_result result = kestrune_repair(scanner, &params, &callbacks, &summary);
  const int written = fclose(out) == 0;
  int status = 1;
  if (result != KESTRUNE_OK) {
    fprintf(stderr, "repair: %s\n", kestrune_scanner_message(scanner));
  } else if (!summary.complete || !written) {
    fprintf(stderr, "repair: %lld of %lld chunks lost; nothing written\n", (long long)summary.lost,
            (long long)summary.chunks);
  } else if (rename(partial, argv[1]) != 0) {
    perror(argv[1]);
  } else {
    fprintf(stderr,
            "repair: %lld chunks: %lld intact, %lld repaired (%lld from blocks of "
            "several copies)\n",
            (long long)summary.chunks, (long long)summary.intact, (long long)summary.repaired,
            (long long)summary.merged);
    status = 0;
  }
  if (status != 0) remove(partial);
  kestrune_scanner_free(scanner);
  for (int c = 0; c < copies; c++) close(fds[c]);
  return status;
}
