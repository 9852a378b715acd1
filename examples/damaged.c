/* SPDX-License-Identifier: MIT */
/* damaged.c - restore a protected file to standard output and tell, on standard error, what the
 * decoder did with each chunk that lost blocks, from the structs it hands out rather than from
 * its report lines.
 *
 *   damaged data.kst > data */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <kestrune.h>
#include <stdio.h>
#include <unistd.h>

/* A positioned read: how many bytes lie before the end. A sector that cannot be read would be
 * given as zeros; here a failed read simply ends the count, and the block is dropped. */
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

static int write_output(void* user, const kestrune_piece* pieces, int count) {
  FILE* out = user;
  for (int t = 0; t < count; t++) {
    if (fwrite(pieces[t].data, 1, pieces[t].size, out) != pieces[t].size) return -1;
  }
  return 0;
}

static const char* why(kestrune_verdict verdict) {
  switch (verdict) {
    case KESTRUNE_BLOCK_DIGEST:
      return "wrong digest";
    case KESTRUNE_BLOCK_INDEX:
      return "another position's block";
    case KESTRUNE_BLOCK_PARTIAL:
      return "not read whole";
    case KESTRUNE_BLOCK_INCONSISTENT:
      return "disagrees with the rebuild";
    default:
      return "dropped";
  }
}

/* Every chunk as it is judged: the intact ones pass in silence. */
static void on_chunk(void* user, const kestrune_decoded_chunk* chunk) {
  (void)user;
  if (chunk->failed) {
    fprintf(stderr, "chunk %lld at %lld: cannot be restored\n", (long long)chunk->number,
            (long long)chunk->offset);
    return;
  }
  if (chunk->dropped_count == 0) return;
  fprintf(stderr, "chunk %lld at %lld: %d spare%s\n", (long long)chunk->number,
          (long long)chunk->offset, chunk->spare,
          chunk->needed_parity ? ", rebuilt with parity" : "");
  for (size_t t = 0; t < chunk->dropped_count; t++) {
    fprintf(stderr, "  block %d dropped: %s\n", chunk->dropped[t].position,
            why(chunk->dropped[t].verdict));
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: damaged FILE > OUTPUT\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  const kestrune_params params = kestrune_default_params();
  kestrune_callbacks callbacks;
  KESTRUNE_SIZED(&callbacks);
  callbacks.user = stdout;
  callbacks.write = write_output;
  callbacks.chunk = on_chunk;
  kestrune_decoder* decoder = kestrune_decoder_create(&params, &callbacks, NULL);
  if (decoder == NULL) {
    fprintf(stderr, "damaged: out of memory\n");
    return 1;
  }
  kestrune_result result = kestrune_decode_file(decoder, read_at, &fd);
  if (result == KESTRUNE_OK && fflush(stdout) != 0) result = KESTRUNE_ERROR_WRITE;

  kestrune_decode_stats stats;
  KESTRUNE_SIZED(&stats);
  if (kestrune_decoder_stats(decoder, &stats) == KESTRUNE_OK) {
    fprintf(stderr,
            "%lld chunks restored, %lld with parity; blocks dropped: %lld digest, %lld "
            "index, %lld short, %lld inconsistent\n",
            (long long)stats.chunks, (long long)stats.needed_parity,
            (long long)stats.dropped_digest, (long long)stats.dropped_index,
            (long long)stats.dropped_short, (long long)stats.dropped_inconsistent);
  }
  if (result != KESTRUNE_OK) {
    fprintf(stderr, "damaged: %s\n",
            result == KESTRUNE_ERROR_WRITE && kestrune_decoder_message(decoder)[0] == '\0'
                ? "write error"
                : kestrune_decoder_message(decoder));
  }
  kestrune_decoder_free(decoder);
  close(fd);
  return result == KESTRUNE_OK ? 0 : 1;
}
