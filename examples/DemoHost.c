/* The example host behind tools/demo: loads libZELLib.so, signs a demo user
 * in on the identity service named on the command line, lists the accounts,
 * fetches an access token and a continue token, signs the user out and
 * creates a session for a product version, printing each step's status and
 * result in short. Tokens are never printed in full.
 *   zel_demo <libZELLib.so> <host[:port]>
 * Exit status 0 when every step succeeded, 1 otherwise. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ZELLib.h"

#define DEMO_CLIENT "ZELDemoClient"
#define DEMO_CLIENT_SECRET "demo-client-secret"
#define DEMO_COMPANION "ZELDemoCompanion"
#define DEMO_SCOPE "openid,VexilId"
#define DEMO_PRODUCT "ZELDEMO-PR-7.0"

/* The exports the demo calls, looked up by name as a host that loads the
 * library at run time does. */
static struct {
  ZELRef (*createRefEx)(void*, const char*);
  ZELRef (*createRefForProductVersion)(void*, const char*);
  int (*releaseRef)(ZELRef*);
  int (*fetchAccounts)(ZELRef, const char*, char**);
  int (*releaseData)(ZELRef, unsigned int, char**);
  int (*KOBLogin)(ZELRef, const char*, ZELCallbackFn);
  int (*fetchAccessToken)(ZELRef, const char*, const char*, const char*, const char*, const char*,
                          ZELCallbackFn);
  int (*fetchContinueToken)(ZELRef, const char*, const char*, const char*, const char*, const char*,
                            const char*, ZELCallbackFn);
  int (*logOutUserForClient)(ZELRef, const char*, const char*, ZELCallbackFn);
} zel;

static const struct {
  const char* name; /* exported name */
  void** slot;      /* where its address goes */
} exportTable[] = {
    {"ZEL_createRefEx", (void**)&zel.createRefEx},
    {"ZEL_createRefForProductVersion", (void**)&zel.createRefForProductVersion},
    {"ZEL_releaseRef", (void**)&zel.releaseRef},
    {"ZEL_fetchAccounts", (void**)&zel.fetchAccounts},
    {"ZEL_releaseData", (void**)&zel.releaseData},
    {"ZEL_KOBLogin", (void**)&zel.KOBLogin},
    {"ZEL_fetchAccessToken", (void**)&zel.fetchAccessToken},
    {"ZEL_fetchContinueToken", (void**)&zel.fetchContinueToken},
    {"ZEL_logOutUserForClient", (void**)&zel.logOutUserForClient},
};

/* ---- Status names, made from the header's identifiers. */

#define NAMED(code) \
  { code, #code }
static const struct {
  int code;         /* status code */
  const char* name; /* its identifier */
} statusNames[] = {
    NAMED(USER_AUTH_SUCCESS),
    NAMED(ZEL_ERROR_FAILURE),
    NAMED(ZEL_ERROR_INVALID_ARGUMENTS),
    NAMED(ZEL_ERROR_TIMEOUT),
    NAMED(ZEL_ERROR_HTTPFAILURE),
    NAMED(ZEL_ERROR_SSLFAILURE),
    NAMED(ZEL_ERROR_AUTH_PROXY_REQUIRED),
    NAMED(ZEL_ERROR_AUTH_PROXY_FAILED),
    NAMED(ZEL_ERROR_IN_READ_USER_DATA),
    NAMED(ZEL_ERROR_IN_SAVE_USER_DATA),
    NAMED(ZEL_ERROR_IN_REMOVE_USER_DATA),
    NAMED(ZEL_ERROR_USER_DATA_NOT_PRESENT),
    NAMED(ZEL_ERROR_IN_REMOVE_DEVICE_TOKEN),
    NAMED(ZEL_ERROR_DEVICE_TOKEN_NOT_PRESENT),
    NAMED(ZEL_ERROR_CLIENTID_NOT_PRESENT),
    NAMED(ZEL_ERROR_IN_FETCH_USER_ACCOUNTS),
    NAMED(ZEL_ERROR_IN_SAVE_USER_FOR_CLIENTID),
    NAMED(ZEL_ERROR_DEVICE_ID_NOT_PRESENT),
    NAMED(ZEL_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT),
    NAMED(ZEL_ERROR_ACCESS_DENIED),
    NAMED(ZEL_ERROR_INVALID_REQUEST),
    NAMED(ZEL_ERROR_INVALID_CLIENT),
    NAMED(ZEL_ERROR_INVALID_GRANT),
    NAMED(ZEL_ERROR_UNAUTHORIZED_CLIENT),
    NAMED(ZEL_ERROR_UNSUPPORTED_RESPONSE_TYPE),
    NAMED(ZEL_ERROR_INVALID_SCOPE),
    NAMED(ZEL_ERROR_UNSUPPORTED_GRANT_TYPE),
    NAMED(ZEL_ERROR_IN_GET_AUTH_DATA_FROM_IDP),
    NAMED(ZEL_ERROR_IN_GET_DEVICE_TOKEN_FROM_IDP),
    NAMED(ZEL_UNKNOWN_ERROR),
    /* The service's "bad_request" and "invalid_credentials". */
    {88, "ZEL_ERROR_FAILURE"},
    {89, "ZEL_ERROR_FAILURE"},
};

static const char* statusName(int status, char* buffer, size_t size) {
  for (size_t i = 0; i < sizeof statusNames / sizeof statusNames[0]; ++i)
    if (statusNames[i].code == status) return statusNames[i].name;
  if (status >= 401 && status <= 599)
    snprintf(buffer, size, "HTTP_ERROR_%d", status);
  else
    snprintf(buffer, size, "UNKNOWN_STATUS");
  return buffer;
}

/* ---- Printing. */

static int stepNumber = 0;
static bool allSucceeded = true;

/* One step's heading; a step succeeds when its status is the expected one. */
static void printStep(const char* what, const char* export_, int status, int expected) {
  char buffer[32];
  const char* name = statusName(status, buffer, sizeof buffer);
  printf("\n[%d] %-24s %-34s %s (%d)\n", ++stepNumber, what, export_, name, status);
  if (status != expected) allSucceeded = false;
}

/* Members whose value is a credential are shortened to their first characters. */
static bool isSecret(const char* name) {
  size_t length = strlen(name);
  return (length >= 5 && strcmp(name + length - 5, "token") == 0) ||
         strstr(name, "secret") != NULL || strstr(name, "password") != NULL;
}

/* Items "name: value" on lines of at most 100 columns, indented. */
static int lineUsed = 0;
static void printItem(const char* name, const char* value, bool secret) {
  char item[256];
  size_t length = strlen(value);
  if (secret) {
    int shown = length > 12 ? 6 : (int)length / 2;
    snprintf(item, sizeof item, "%s: %.*s... (%zu chars)", name, shown, value, length);
  } else {
    snprintf(item, sizeof item, "%s: %.60s%s", name, value, length > 60 ? "..." : "");
  }
  int width = (int)strlen(item);
  if (lineUsed > 0 && lineUsed + 3 + width > 100) {
    putchar('\n');
    lineUsed = 0;
  }
  printf("%s%s", lineUsed == 0 ? "      " : "   ", item);
  lineUsed += (lineUsed == 0 ? 6 : 3) + width;
}

static void endItems(void) {
  if (lineUsed > 0) putchar('\n');
  lineUsed = 0;
}

/* ---- Just enough JSON for the service's replies: the top-level members;
 * strings are shown unescaped, arrays and objects by their size. */

static const char* skipBlanks(const char* at) {
  while (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t') ++at;
  return at;
}

/* A JSON string at at (its opening quote) copied without escapes into out;
 * the character after its closing quote, or null. */
static const char* readString(const char* at, char* out, size_t size) {
  size_t length = 0;
  for (++at; *at != '\0' && *at != '"'; ++at) {
    if (*at == '\\' && at[1] != '\0') ++at;
    if (length + 1 < size) out[length++] = *at;
  }
  out[length] = '\0';
  return *at == '"' ? at + 1 : NULL;
}

/* The end of the array or object at at; items counts its top-level entries. */
static const char* skipNested(const char* at, int* items) {
  int depth = 0;
  *items = 0;
  char scratch[2];
  while (*at != '\0') {
    if (*at == '"') {
      at = readString(at, scratch, sizeof scratch);
      if (at == NULL) return NULL;
      if (depth == 1 && *items == 0) *items = 1;
      continue;
    }
    if (*at == '[' || *at == '{') {
      if (depth == 1 && *items == 0) *items = 1;
      ++depth;
    } else if (*at == ']' || *at == '}') {
      if (--depth == 0) return at + 1;
    } else if (*at == ',' && depth == 1) {
      ++*items;
    } else if (depth == 1 && *items == 0 && *at != ' ' && *at != '\n') {
      *items = 1;
    }
    ++at;
  }
  return NULL;
}

/* Calls show for each top-level member of a JSON object; false when the text
 * is not one. */
static bool forEachMember(const char* json, void (*show)(const char*, const char*, void*),
                          void* context) {
  const char* at = skipBlanks(json);
  if (*at != '{') return false;
  at = skipBlanks(at + 1);
  char name[128], value[4096];
  while (*at == '"') {
    at = readString(at, name, sizeof name);
    if (at == NULL) return false;
    at = skipBlanks(at);
    if (*at != ':') return false;
    at = skipBlanks(at + 1);
    if (*at == '"') {
      at = readString(at, value, sizeof value);
      if (at == NULL) return false;
    } else if (*at == '[' || *at == '{') {
      int items = 0;
      const char* end = skipNested(at, &items);
      if (end == NULL) return false;
      snprintf(value, sizeof value, "(%s of %d)", *at == '[' ? "a list" : "an object", items);
      at = end;
    } else {
      size_t length = strcspn(at, ",}");
      snprintf(value, sizeof value, "%.*s", (int)length, at);
      while (length > 0 && value[length - 1] == ' ') value[--length] = '\0';
      at += strcspn(at, ",}");
    }
    show(name, value, context);
    at = skipBlanks(at);
    if (*at == ',') at = skipBlanks(at + 1);
  }
  return *at == '}';
}

static void showMember(const char* name, const char* value, void* context) {
  ++*(int*)context;
  printItem(name, value, isSecret(name));
}

/* The value of one string member, copied into out ("" when absent). */
typedef struct {
  const char* name; /* the member wanted */
  char* out;        /* where its value goes */
  size_t size;      /* room in out */
} MemberWanted;

static void takeMember(const char* name, const char* value, void* context) {
  MemberWanted* wanted = context;
  if (strcmp(name, wanted->name) == 0) snprintf(wanted->out, wanted->size, "%s", value);
}

static void memberOf(const char* json, const char* name, char* out, size_t size) {
  MemberWanted wanted = {name, out, size};
  out[0] = '\0';
  forEachMember(json, takeMember, &wanted);
}

static void printReply(const char* text) {
  if (text == NULL || *text == '\0') {
    printf("      (no reply text)\n");
    return;
  }
  int members = 0;
  if (!forEachMember(text, showMember, &members)) {
    endItems();
    printf("      %.90s\n", text);
  } else if (members == 0) {
    printf("      (an empty object)\n");
  }
  endItems();
}

/* ---- The account list: one line per UserData entry. */

static void elementText(const char* from, const char* to, const char* name, char* out,
                        size_t size) {
  char open[64], close[64];
  snprintf(open, sizeof open, "<%s>", name);
  snprintf(close, sizeof close, "</%s>", name);
  out[0] = '\0';
  const char* start = strstr(from, open);
  if (start == NULL || start > to) return;
  start += strlen(open);
  const char* end = strstr(start, close);
  if (end == NULL || end > to) return;
  snprintf(out, size, "%.*s", (int)(end - start), start);
}

static void printAccounts(const char* accounts) {
  int count = 0;
  for (const char* entry = strstr(accounts, "<UserData"); entry != NULL;
       entry = strstr(entry + 1, "<UserData")) {
    const char* end = strstr(entry, "</UserData>");
    const char* tagEnd = strchr(entry, '>');
    if (end == NULL || tagEnd == NULL) break;
    char name[128], email[128], user[128];
    elementText(entry, end, "Name", name, sizeof name);
    elementText(entry, end, "Email", email, sizeof email);
    elementText(entry, end, "UserID", user, sizeof user);
    bool isDefault = memmem(entry, (size_t)(tagEnd - entry), "default=\"true\"", 14) != NULL;
    printf("      %s <%s>  user %s%s\n", name, email, user,
           isDefault ? "  (default user of " DEMO_CLIENT ")" : "");
    ++count;
  }
  printf("      %d account%s signed in on this machine\n", count, count == 1 ? "" : "s");
}

/* ---- Waiting for a callback. */

enum { CALLBACK_LIMIT_SECONDS = 90 };

/* What the session's callbacks brought. */
static struct {
  pthread_mutex_t mutex;  /* guards the fields below */
  pthread_cond_t changed; /* signalled after every callback */
  int calls;              /* callbacks so far */
  int status;             /* status of the latest */
  char* text;             /* copy of its text */
} results = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, NULL};

static void onResult(int status, const char* text, void* context) {
  (void)context;
  pthread_mutex_lock(&results.mutex);
  ++results.calls;
  results.status = status;
  free(results.text);
  results.text = strdup(text != NULL ? text : "");
  pthread_cond_broadcast(&results.changed);
  pthread_mutex_unlock(&results.mutex);
}

/* The status of the request that started gave (its callback's, when it
 * started); *outText the callback's text or null, for the caller to free. */
static int awaitResult(int started, char** outText) {
  static int expected = 0;
  *outText = NULL;
  if (started != 0) return started;
  ++expected;
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += CALLBACK_LIMIT_SECONDS;
  pthread_mutex_lock(&results.mutex);
  int waited = 0;
  while (results.calls < expected && waited != ETIMEDOUT)
    waited = pthread_cond_timedwait(&results.changed, &results.mutex, &deadline);
  int status = results.calls >= expected ? results.status : ZEL_ERROR_TIMEOUT;
  if (results.calls >= expected) {
    *outText = results.text;
    results.text = NULL;
  }
  pthread_mutex_unlock(&results.mutex);
  return status;
}

/* The address a product-version session took, as the library's log names it:
 * the pre-production entry of the signed dispatch table beside this program,
 * else the built-in pre-production address. */
static void printEndpointFromLog(void) {
  const char* home = getenv("HOME");
  char path[4096], line[2048], endpoint[1024] = "";
  snprintf(path, sizeof path, "%s/Library/Logs/Silvo.log", home != NULL ? home : "");
  FILE* log = fopen(path, "r");
  if (log == NULL) return;
  const char* marker = "Created ZELLib instance with LEID:" DEMO_PRODUCT " and endpoint:";
  while (fgets(line, sizeof line, log) != NULL) {
    const char* found = strstr(line, marker);
    if (found != NULL) snprintf(endpoint, sizeof endpoint, "%s", found + strlen(marker));
  }
  fclose(log);
  endpoint[strcspn(endpoint, "\n")] = '\0';
  if (endpoint[0] != '\0') printf("      its address, as the library's log says: %s\n", endpoint);
}

/* ---- The demo. */

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s libZELLib.so host[:port]\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load the library: %s\n", dlerror());
    return 1;
  }
  for (size_t i = 0; i < sizeof exportTable / sizeof exportTable[0]; ++i) {
    *exportTable[i].slot = dlsym(library, exportTable[i].name);
    if (*exportTable[i].slot == NULL) {
      fprintf(stderr, "the library lacks the export %s\n", exportTable[i].name);
      return 1;
    }
  }

  printf("ZELLib demo: a host signs a user in against the identity service at %s\n", argv[2]);
  ZELRef session = zel.createRefEx(NULL, argv[2]);
  if (session == NULL) {
    fprintf(stderr, "no session could be made\n");
    return 1;
  }

  char user[128] = "", accessToken[4096] = "";
  char* text = NULL;
  int status;
  const char* document =
      "<qixArgs><userName>robin.demo@example.test</userName>"
      "<userPassword>demo password</userPassword>"
      "<clientId>" DEMO_CLIENT "</clientId><clientSecret>" DEMO_CLIENT_SECRET
      "</clientSecret>"
      "<deviceId>DEMO-DEVICE-0001</deviceId><deviceName>Demo machine</deviceName>"
      "<scope>" DEMO_SCOPE "</scope><locale>en_US</locale></qixArgs>";
  status = awaitResult(zel.KOBLogin(session, document, onResult), &text);
  printStep("Sign in", "ZEL_KOBLogin", status, 0);
  printReply(text);
  if (status == 0 && text != NULL) memberOf(text, "userId", user, sizeof user);
  free(text);

  status = zel.fetchAccounts(session, DEMO_CLIENT, &text);
  printStep("List the accounts", "ZEL_fetchAccounts", status, 0);
  if (status == 0) {
    printAccounts(text);
    if (zel.releaseData(session, 0, &text) != 0) allSucceeded = false;
  }

  if (user[0] != '\0') {
    status = awaitResult(zel.fetchAccessToken(session, DEMO_CLIENT, DEMO_CLIENT_SECRET, user, NULL,
                                              DEMO_SCOPE, onResult),
                         &text);
    printStep("Fetch an access token", "ZEL_fetchAccessToken", status, 0);
    printReply(text);
    if (status == 0 && text != NULL)
      memberOf(text, "access_token", accessToken, sizeof accessToken);
    free(text);
  }

  if (accessToken[0] != '\0') {
    status =
        awaitResult(zel.fetchContinueToken(session, accessToken, DEMO_COMPANION,
                                           "oak-demo://continue", NULL, "code", "en_US", onResult),
                    &text);
    printStep("Fetch a continue token", "ZEL_fetchContinueToken", status, 0);
    printf("      for the companion client %s\n", DEMO_COMPANION);
    printReply(text);
    free(text);
  }

  if (user[0] != '\0') {
    status = awaitResult(zel.logOutUserForClient(session, user, DEMO_CLIENT, onResult), &text);
    printStep("Sign out", "ZEL_logOutUserForClient", status, 0);
    if (status == 0)
      printf("      the device token is revoked and the user's data is gone from the store\n");
    printReply(text);
    free(text);

    status = zel.fetchAccounts(session, DEMO_CLIENT, &text);
    /* Nobody is left: the answer the demo expects. */
    printStep("List the accounts again", "ZEL_fetchAccounts", status,
              ZEL_ERROR_IN_FETCH_USER_ACCOUNTS);
    if (status == ZEL_ERROR_IN_FETCH_USER_ACCOUNTS) printf("      nobody is signed in any more\n");
    if (status == 0 && zel.releaseData(session, 0, &text) != 0) allSucceeded = false;
  }
  if (zel.releaseRef(&session) != 0) allSucceeded = false;

  ZELRef product = zel.createRefForProductVersion(NULL, DEMO_PRODUCT);
  printStep("Product-version session", "ZEL_createRefForProductVersion", product != NULL ? 0 : 1,
            0);
  printf("      %s: %s\n", DEMO_PRODUCT, product != NULL ? "session created" : "no session");
  printEndpointFromLog();
  if (product != NULL && zel.releaseRef(&product) != 0) allSucceeded = false;

  if (!allSucceeded) {
    printf("\nSome steps did not succeed.\n");
    return 1;
  }
  printf("\nEvery step succeeded.\n");
  return 0;
}
