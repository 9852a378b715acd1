/* SPDX-License-Identifier: MIT */
/* pull.c - protect standard input to standard output, as `kestrune` does: the library pulls the
 * input straight into its blocks through readv(2), which gives what a pipe holds at the moment;
 * short counts are normal, 0 is the end and -1 a failure.
 *
 *   pull < data > data.kst */
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <kestrune.h>
#include <limits.h>
#include <stdio.h>
#include <sys/uio.h>
#include <unistd.h>

/* The pieces are laid out as struct iovec: hand them to readv() as they stand, at most IOV_MAX of
 * them at once (the library asks again for the rest). */
static int64_t read_input(void* user, const kestrune_piece* pieces, int count) {
  const int fd = *(const int*)user;
  ssize_t got;
  do {
    got = readv(fd, (const struct iovec*)pieces, count < IOV_MAX ? count : IOV_MAX);
  } while (got < 0 && errno == EINTR);
  return got;
}

/* Every byte of the pieces, in order. */
static int write_output(void* user, const kestrune_piece* pieces, int count) {
  const int fd = *(const int*)user;
  for (int t = 0; t < count; t++) {
    const char* at = pieces[t].data;
    size_t left = pieces[t].size;
    while (left > 0) {
      const ssize_t wrote = write(fd, at, left);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return -1;
      at += wrote;
      left -= (size_t)wrote;
    }
  }
  return 0;
}

int main(void) {
  const kestrune_params params = kestrune_default_params();
  int in = STDIN_FILENO, out = STDOUT_FILENO;

  kestrune_callbacks callbacks;
  KESTRUNE_SIZED(&callbacks);
  callbacks.user = &out;
  callbacks.write = write_output;
  kestrune_encoder* encoder = kestrune_encoder_create(&params, &callbacks, NULL);
  if (encoder == NULL) {
    fprintf(stderr, "pull: out of memory\n");
    return 1;
  }
  const kestrune_result result = kestrune_encode_pull(encoder, read_input, &in);
  if (result != KESTRUNE_OK) {
    fprintf(stderr, "pull: %s (%s)\n", kestrune_encoder_message(encoder),
            kestrune_result_name(result));
  } else {
    fprintf(stderr, "pull: %lld bytes protected in %lld\n",
            (long long)kestrune_encoder_bytes_in(encoder),
            (long long)kestrune_encoder_bytes_out(encoder));
  }
  kestrune_encoder_free(encoder);
  return result == KESTRUNE_OK ? 0 : 1;
}
