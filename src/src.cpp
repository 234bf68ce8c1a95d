// src.cpp — PROVISIONAL stubs; the support library replaces them.
#include "src.h"

#include <strings.h>

#include <cstring>

#include "platform.h"

FILE* SRC_OPEN(const char* name, int access, int share) {
  plat::OpenResult r;
  return plat::open_stream(name, access, share, &r);
}
int SRC_CLOSE(FILE* fp) { return fp ? fclose(fp) : 0; }
char* SRC_COMMENT(char* str) {
  if (char* nl = strchr(str, '\n')) *nl = 0;
  return str;
}
char* SRC_STRIP(char* str, const char* tok) {
  if (char* p = strstr(str, tok)) *p = 0;
  return str;
}
char* SRC_STR_PAS_C(char* str) { return str; }
int SRC_ALLOCATE(void** ptr, int size, int nbr, int) {
  if (nbr == 0) nbr = 1000;
  *ptr = calloc(nbr, size);
  return *ptr ? nbr : -100;
}
void SRC_FREE(void** ptr) { free(*ptr); }
void SRC_PATH(char*, size_t) {}
int SRC_COPY(const char*, const char*) { return 0; }
bool SRC_COPY_VERIFIED(const char*, const char*, std::string* why) {
  if (why) *why = "not built";
  return false;
}
void SRC_CHANGE(char*, char, char) {}
void* GET_PTR(void* ptr, uint32_t idx, uint32_t size) {
  return static_cast<char*>(ptr) + static_cast<size_t>(idx) * size;
}
bool src_copy_field(char* field, size_t cap, const char* text) {
  size_t n = strlen(text);
  if (n >= cap) {
    memcpy(field, text, cap - 1);
    field[cap - 1] = 0;
    return false;
  }
  memcpy(field, text, n + 1);
  return true;
}
bool src_same_text(const char* a, const char* b) { return strcasecmp(a, b) == 0; }
