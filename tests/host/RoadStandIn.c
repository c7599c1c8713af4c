#define _GNU_SOURCE
#include "RoadStandIn.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

static char standInFolder[4096];
static int scriptGeneration = 0;

void standInUse(const char* folder) { snprintf(standInFolder, sizeof standInFolder, "%s", folder); }

char* readWholeFile(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  size_t size = 0, capacity = 4096;
  char* data = malloc(capacity);
  /* One byte of the capacity stays back for the terminator, so the first round reads at most 4095
     bytes. A failed allocation leaves data null, which ends the loop and becomes the result. */
  for (size_t got; data != NULL && (got = fread(data + size, 1, capacity - 1 - size, file)) > 0;) {
    size += got;
    if (size == capacity - 1) {
      char* bigger = realloc(data, capacity * 2);
      if (bigger == NULL) free(data);
      data = bigger;
      capacity *= 2;
    }
  }
  fclose(file);
  if (data != NULL) data[size] = '\0';
  return data;
}

int standInPort(void) {
  char path[4200];
  snprintf(path, sizeof path, "%s/port", standInFolder);
  char* text = readWholeFile(path);
  int port = text != NULL && *text != '\0' ? atoi(text) : -1;
  free(text);
  return port;
}

static void writeReply(FILE* file, int status, const char* body) {
  fprintf(file, "{\"status\":%d,\"body\":\"", status);
  /* Hex digits keep quotes and backslashes in a body from breaking the JSON: {} goes out as 7b7d. */
  for (const unsigned char* at = (const unsigned char*)body; *at != '\0'; ++at)
    fprintf(file, "%02x", *at);
  fputs("\"}", file);
}

bool standInScript(const RoadReply* replies, size_t count) {
  char path[4200], temporary[4300];
  snprintf(path, sizeof path, "%s/script.json", standInFolder);
  snprintf(temporary, sizeof temporary, "%s.tmp", path);
  FILE* file = fopen(temporary, "w");
  if (file == NULL) return false;
  /* The number rises with each script, so two scripts with equal replies still differ. */
  fprintf(file, "{\"generation\":%d,\"replies\":[", ++scriptGeneration);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) fputc(',', file);
    writeReply(file, replies[i].status, replies[i].body);
  }
  fputs("],\"default\":", file);
  writeReply(file, 500, "{\"error\":\"unexpected_request_on_the_host_road\"}");
  fputs("}", file);
  /* Buffered output may fail only at the close, so its result decides whether the script is put in
     place. The rename swaps it in whole; a reader never meets a half-written script.json. */
  bool written = fclose(file) == 0;
  return written && rename(temporary, path) == 0;
}

int standInRequestCount(void) {
  char path[4200];
  snprintf(path, sizeof path, "%s/records", standInFolder);
  DIR* folder = opendir(path);
  if (folder == NULL) return 0;
  int count = 0;
  for (struct dirent* entry; (entry = readdir(folder)) != NULL;) {
    size_t length = strlen(entry->d_name);
    if (length > 4 && strcmp(entry->d_name + length - 4, ".raw") == 0) ++count;
  }
  closedir(folder);
  return count;
}

char* standInRequest(int number) {
  char path[4200];
  snprintf(path, sizeof path, "%s/records/%06d.raw", standInFolder, number);
  return readWholeFile(path);
}

char* requestLine(const char* raw) {
  if (raw == NULL) return NULL;
  const char* end = strstr(raw, "\r\n");
  return end == NULL ? NULL : strndup(raw, (size_t)(end - raw));
}

char* requestField(const char* raw, const char* name) {
  const char* head = raw == NULL ? NULL : strstr(raw, "\r\n");
  const char* headEnd = raw == NULL ? NULL : strstr(raw, "\r\n\r\n");
  size_t nameLength = strlen(name);
  /* head stands on the line break before the next field, which skips the request line. Without an
     empty line headEnd is null and nothing is searched. */
  while (head != NULL && head < headEnd) {
    const char* line = head + 2;
    const char* lineEnd = strstr(line, "\r\n");
    if (strncasecmp(line, name, nameLength) == 0 && line[nameLength] == ':') {
      const char* value = line + nameLength + 1;
      while (*value == ' ') ++value;
      return strndup(value, (size_t)(lineEnd - value));
    }
    head = lineEnd;
  }
  return NULL;
}

const char* requestBodyOf(const char* raw) {
  const char* end = raw == NULL ? NULL : strstr(raw, "\r\n\r\n");
  return end == NULL ? NULL : end + 4;
}

static int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char* formField(const char* form, const char* name) {
  size_t nameLength = strlen(name);
  for (const char* field = form; field != NULL && *field != '\0';) {
    const char* end = strchr(field, '&');
    if (end == NULL) end = field + strlen(field);
    if ((size_t)(end - field) > nameLength && strncmp(field, name, nameLength) == 0 &&
        field[nameLength] == '=') {
      /* Decoding never lengthens a text, so the encoded field's size is enough. */
      char* value = malloc((size_t)(end - field) + 1);
      size_t length = 0;
      for (const char* at = field + nameLength + 1; value != NULL && at < end; ++at) {
        /* Both digits must lie inside this field; otherwise the percent sign is copied as it is.
           For example, %41+b becomes "A b". */
        if (*at == '%' && end - at > 2 && hexDigit(at[1]) >= 0 && hexDigit(at[2]) >= 0) {
          value[length++] = (char)(hexDigit(at[1]) * 16 + hexDigit(at[2]));
          at += 2;
        } else {
          value[length++] = *at == '+' ? ' ' : *at;
        }
      }
      if (value != NULL) value[length] = '\0';
      return value;
    }
    field = *end == '&' ? end + 1 : end;
  }
  return NULL;
}

bool formFieldNames(const char* form, const char* const* names, size_t count) {
  const char* field = form;
  for (size_t i = 0; i < count; ++i) {
    size_t length = strlen(names[i]);
    if (field == NULL || strncmp(field, names[i], length) != 0 || field[length] != '=')
      return false;
    field = strchr(field, '&');
    if (field != NULL) ++field;
  }
  /* Text left after the last name means an extra field: a=1&b=2 fails for the name a alone. */
  return field == NULL;
}
