/* SPDX-License-Identifier: MIT */
/* names_program.c - a C program whose own functions and data carry names the library uses inside
 * (and MD5 functions that must never be called): it links with libkestrune, statically or not,
 * and protects and restores a buffer with four blocks of every chunk wiped. Exits 0 when the
 * buffer comes back exact. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kestrune.h"

/* Each of these external definitions shares a name with something the library uses inside, so a
   library that exported those names would meet a second definition when linked; the final printf
   reads each one. */
int decode_from(int x) { return x + 1; }
int gf_tables[4] = {1, 2, 3, 4};
int fec_create(int n, int k) { return n * k; }
int stream_failure = 7;
/* Every call ends the run through abort(), so an abnormal exit rather than status 1 shows the
   library reached these MD5 functions. */
void MD5Init(void* context) {
  (void)context;
  abort();
}
void MD5Update(void* context, const void* data, size_t size) {
  (void)context;
  (void)data;
  (void)size;
  abort();
}
void MD5Final(unsigned char* digest, void* context) {
  (void)digest;
  (void)context;
  abort();
}

struct buffer {
  unsigned char* bytes;
  size_t size;
};

/* Write callback: appends the pieces in order to the buffer given as user. It requests one byte
   more than the new size, so the request is never zero, even for an empty piece into an empty
   buffer. If realloc fails, the old bytes stay valid and -1 is returned. */
static int append(void* user, const kestrune_piece* pieces, int count) {
  struct buffer* b = user;
  for (int t = 0; t < count; t++) {
    unsigned char* grown = realloc(b->bytes, b->size + pieces[t].size + 1);
    if (grown == NULL) return -1;
    b->bytes = grown;
    memcpy(b->bytes + b->size, pieces[t].data, pieces[t].size);
    b->size += pieces[t].size;
  }
  return 0;
}

int main(void) {
  enum { size = 100003 };
  static unsigned char data[size];
  /* The value wraps to a byte. The i >> 9 term shifts the pattern every 512 bytes: i = 512 gives
     15872 + 1 = 15873, which is 1 mod 256, where i = 0 gives 0. */
  for (size_t i = 0; i < size; i++) data[i] = (unsigned char)(i * 31 + (i >> 9));
  const kestrune_params params = kestrune_default_params();
  struct buffer stream = {NULL, 0};
  struct buffer restored = {NULL, 0};

  kestrune_callbacks out;

  KESTRUNE_SIZED(&out);

  out.user = &stream;

  out.write = append;
  kestrune_encoder* e = kestrune_encoder_create(&params, &out, NULL);
  if (kestrune_encoder_push(e, data, size) != KESTRUNE_OK ||
      kestrune_encoder_end(e) != KESTRUNE_OK) {
    fprintf(stderr, "encode: %s\n", kestrune_encoder_message(e));
    return 1;
  }
  kestrune_encoder_free(e);

  /* Bytes in one chunk of n blocks. The loop only touches whole chunks, so a trailing part shorter
     than chunk is left as written. */
  const size_t chunk = (size_t)params.n * (size_t)params.blocksize;
  for (size_t c = 0; c + chunk <= stream.size; c += chunk) {
    /* Wipes n - k blocks of each chunk, at block indices 0, 3, 6 and so on; with n - k = 4 these
       are blocks 0, 3, 6 and 9. */
    for (int b = 0; b < params.n - params.k; b++) {
      memset(stream.bytes + c + (size_t)(3 * b) * (size_t)params.blocksize, 0,
             (size_t)params.blocksize);
    }
  }

  kestrune_callbacks back;

  KESTRUNE_SIZED(&back);

  back.user = &restored;

  back.write = append;
  kestrune_decoder* d = kestrune_decoder_create(&params, &back, NULL);
  if (kestrune_decoder_push(d, stream.bytes, stream.size) != KESTRUNE_OK ||
      kestrune_decoder_end(d) != KESTRUNE_OK) {
    fprintf(stderr, "decode: %s\n", kestrune_decoder_message(d));
    return 1;
  }
  kestrune_decoder_free(d);
  if (restored.size != size || memcmp(restored.bytes, data, size) != 0) {
    fprintf(stderr, "restored %zu bytes, not the data\n", restored.size);
    return 1;
  }
  printf("restored %zu bytes (decode_from %d, gf_tables %d, fec_create %d, stream_failure %d)\n",
         restored.size, decode_from(1), gf_tables[3], fec_create(2, 3), stream_failure);
  free(stream.bytes);
  free(restored.bytes);
  return 0;
}
