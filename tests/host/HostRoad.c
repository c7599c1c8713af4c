/* The whole road of a host application in plain C, against the identity
 * stand-in that run_road.sh started: libZELLib.so loaded with dlopen, every
 * export resolved by name, two users signed in, accounts, device id, two
 * access tokens (device-token grant, then refresh-token grant), a sign-in
 * key traded for tokens, a continue token, a second client's default user,
 * sign-out of one client, revocation and what the exports answer afterwards; a second process with
 * the same HOME checks what the first stored; a product-version session takes its address from the
 * signed table beside this executable. At TRACE level no secret may show in any file of HOME. Exit
 * 0 when every check passed, 1 otherwise.
 *   host_road <libZELLib.so> <stand-in folder> signed|unsigned
 *   host_road --observe <libZELLib.so> <phase>      (the second process) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <ftw.h>
#include <pthread.h>
#include <spawn.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include "HostSupport.h"
#include "RoadStandIn.h"
#include "ZELLib.h"

extern char** environ;

/* What the road uses of the library. */
typedef struct {
  ZELRef (*createRefEx)(void*, const char*);
  ZELRef (*createRefForProductVersion)(void*, const char*);
  int (*releaseRef)(ZELRef*);
  int (*fetchAccounts)(ZELRef, const char*, char**);
  int (*releaseData)(ZELRef, unsigned int, char**);
  int (*fetchDefaultUserInfo)(ZELRef, const char*, char**);
  int (*setSessionProxy)(ZELRef, const char*, const char*, bool);
  int (*setUserAsDefault)(ZELRef, const char*, const char*);
  int (*getDeviceID)(ZELRef, char**);
  int (*KOBLogin)(ZELRef, const char*, ZELCallbackFn);
  int (*fetchIDPResponseForKey)(ZELRef, const char*, ZELCallbackFn);
  int (*fetchAccessToken)(ZELRef, const char*, const char*, const char*, const char*, const char*,
                          ZELCallbackFn);
  int (*fetchContinueToken)(ZELRef, const char*, const char*, const char*, const char*, const char*,
                            const char*, ZELCallbackFn);
  int (*revokeDeviceToken)(ZELRef, const char*, const void*, const void*, ZELCallbackFn);
  int (*logOutUserForClient)(ZELRef, const char*, const char*, ZELCallbackFn);
} Exports;

static Exports zel;

static const struct {
  const char* name; /* exported name */
  void** slot;      /* where its address goes */
} exportTable[] = {
    {"ZEL_createRefEx", (void**)&zel.createRefEx},
    {"ZEL_createRefForProductVersion", (void**)&zel.createRefForProductVersion},
    {"ZEL_releaseRef", (void**)&zel.releaseRef},
    {"ZEL_fetchAccounts", (void**)&zel.fetchAccounts},
    {"ZEL_releaseData", (void**)&zel.releaseData},
    {"ZEL_fetchDefaultUserInfoForClientId", (void**)&zel.fetchDefaultUserInfo},
    {"ZEL_setProxyCredentialsInZELLibSession", (void**)&zel.setSessionProxy},
    {"ZEL_setUserAsDefaultForClientId", (void**)&zel.setUserAsDefault},
    {"ZEL_getDeviceID", (void**)&zel.getDeviceID},
    {"ZEL_KOBLogin", (void**)&zel.KOBLogin},
    {"ZEL_fetchIDPResponseForKey", (void**)&zel.fetchIDPResponseForKey},
    {"ZEL_fetchAccessToken", (void**)&zel.fetchAccessToken},
    {"ZEL_fetchContinueToken", (void**)&zel.fetchContinueToken},
    {"ZEL_revokeDeviceToken", (void**)&zel.revokeDeviceToken},
    {"ZEL_logOutUserForClient", (void**)&zel.logOutUserForClient},
};

/* The road's clients, users and secrets. Each secret holds a run of letters
 * and digits that percent-encoding leaves alone, so the scan finds it raw and
 * encoded. */
#define CLIENT_A "ZELHostRoadClientA"
#define CLIENT_B "ZELHostRoadClientB"
#define CLIENT_C "ZELHostRoadClientC"
#define CLIENT_SECRET "RoadSecretK8m-client"
#define SCOPE "openid,VexilId"
#define DEVICE_ID "HOSTROAD-DEVICE-0001"
#define USER_1 "7c3e9a52-0d41-4b8e-9f1a-2d6b5c8e1f01"
#define USER_2 "4a1f6e0b-93c2-47d5-8e6a-b0c9d2e3f402"
#define DEVICE_TOKEN_1 "dtRoadOne7Hq2Xw9Lk+s/v=="
#define DEVICE_TOKEN_2 "dtRoadTwo3Pz8Mn4Rt+a/b=="
#define PASSWORD_1 "RoadPassQ4z &=word"
#define PASSWORD_2 "RoadPassW7y #?word"
#define ACCESS_TOKEN_1 "atRoadDeviceGrant5Tg7"
#define REFRESH_TOKEN_1 "rtRoadDeviceGrant8Hj2"
#define ACCESS_TOKEN_2 "atRoadRefreshGrant1Kd4"
#define REFRESH_TOKEN_2 "rtRoadRefreshGrant6Vb9"
#define CONTINUE_TOKEN "ctRoadJump2Xq7Lw"
#define PROXY_PASSWORD "RoadProxyPwZ3"
#define SIGN_IN_KEY "keyRoadCode4Fw8"
#define KEY_ACCESS_TOKEN "atRoadKeyGrant3Mc5"
#define KEY_REFRESH_TOKEN "rtRoadKeyGrant9Qs1"

static const char* const secretCores[] = {
    "dtRoadOne7Hq2Xw9Lk", "dtRoadTwo3Pz8Mn4Rt", "RoadPassQ4z",    "RoadPassW7y",
    "RoadSecretK8m",      "atRoadSignIn",       "rtRoadSignIn",   ACCESS_TOKEN_1,
    REFRESH_TOKEN_1,      ACCESS_TOKEN_2,       REFRESH_TOKEN_2,  CONTINUE_TOKEN,
    PROXY_PASSWORD,       "atRoadTableBearer",  SIGN_IN_KEY,      KEY_ACCESS_TOKEN,
    KEY_REFRESH_TOKEN,    "atRoadSamGrant",     "rtRoadSamGrant",
};

/* Set when a callback arrives with a context that is no session of the road. */
static atomic_int foreignContexts;

enum { ROAD_MAGIC = 0x5a454c52 };
enum { CALLBACK_LIMIT_SECONDS = 120 };

/* One session of the road and what its callbacks brought. */
typedef struct {
  int magic;              /* ROAD_MAGIC: the callback's context is a session of the road */
  pthread_mutex_t mutex;  /* guards calls, status and text */
  pthread_cond_t changed; /* signalled after every callback */
  int calls;              /* callbacks so far */
  int status;             /* status of the latest callback */
  char* text;             /* copy of its text ("" for null) */
  int started;            /* requests started on the session (host thread only) */
} RoadSession;

static void initSession(RoadSession* session) {
  memset(session, 0, sizeof *session);
  session->magic = ROAD_MAGIC;
  pthread_mutex_init(&session->mutex, NULL);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&session->changed, &attributes);
  pthread_condattr_destroy(&attributes);
}

static void destroySession(RoadSession* session) {
  free(session->text);
  pthread_cond_destroy(&session->changed);
  pthread_mutex_destroy(&session->mutex);
}

static void onResult(int status, const char* text, void* context) {
  RoadSession* session = context;
  if (session == NULL || session->magic != ROAD_MAGIC) {
    atomic_fetch_add(&foreignContexts, 1);
    return;
  }
  pthread_mutex_lock(&session->mutex);
  ++session->calls;
  session->status = status;
  free(session->text);
  session->text = strdup(text != NULL ? text : "");
  pthread_cond_broadcast(&session->changed);
  pthread_mutex_unlock(&session->mutex);
}

/* Counts a request whose start returned 0 and waits for its callback: its
 * status, and its text in *outText (the caller frees it). False after the
 * limit. */
static bool awaitResult(RoadSession* session, int* outStatus, char** outText) {
  int wanted = ++session->started;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += CALLBACK_LIMIT_SECONDS;
  pthread_mutex_lock(&session->mutex);
  int waited = 0;
  while (session->calls < wanted && waited != ETIMEDOUT)
    waited = pthread_cond_timedwait(&session->changed, &session->mutex, &deadline);
  bool arrived = session->calls >= wanted;
  *outStatus = session->status;
  *outText = strdup(arrived && session->text != NULL ? session->text : "");
  pthread_mutex_unlock(&session->mutex);
  if (!arrived) fprintf(stderr, "no callback within %d seconds\n", CALLBACK_LIMIT_SECONDS);
  return arrived;
}

static bool contains(const char* text, const char* part) {
  return text != NULL && strstr(text, part) != NULL;
}

static bool sameText(const char* a, const char* b) {
  return a != NULL && b != NULL && strcmp(a, b) == 0;
}

/* ---- What the store holds after each phase, checked in this process and
 * in a second one with the same HOME. */

typedef enum { NOT_LISTED, LISTED, LISTED_AS_DEFAULT } Listing;
typedef enum { ASK_ACCOUNTS, ASK_DEFAULT_USER, ASK_DEVICE_ID } Question;

/* One question to the store and its expected answer. */
typedef struct {
  Question question;  /* which export is asked */
  const char* client; /* the client asked about (not for the device id) */
  int status;         /* expected result */
  Listing user1;      /* accounts: how the first user is listed */
  Listing user2;      /* accounts: how the second user is listed */
  const char* user;   /* default user: whose profile comes */
} StoredAnswer;

enum { PHASE_SIGNED_IN = 1, PHASE_OUT_OF_A, PHASE_REVOKED, PHASE_ALL_OUT, PHASE_COUNT };

static const StoredAnswer signedIn[] = {
    {ASK_ACCOUNTS, CLIENT_A, 0, LISTED_AS_DEFAULT, LISTED, NULL},
    {ASK_ACCOUNTS, CLIENT_C, 0, LISTED, LISTED_AS_DEFAULT, NULL},
    {ASK_DEFAULT_USER, CLIENT_A, 0, NOT_LISTED, NOT_LISTED, USER_1},
    {ASK_DEFAULT_USER, CLIENT_B, 0, NOT_LISTED, NOT_LISTED, USER_1},
    {ASK_DEFAULT_USER, CLIENT_C, 0, NOT_LISTED, NOT_LISTED, USER_2},
    {ASK_DEVICE_ID, NULL, 0, NOT_LISTED, NOT_LISTED, NULL},
};
static const StoredAnswer outOfA[] = {
    {ASK_ACCOUNTS, CLIENT_A, 0, LISTED, LISTED, NULL},
    {ASK_DEFAULT_USER, CLIENT_A, ZEL_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT, NOT_LISTED,
     NOT_LISTED, NULL},
    {ASK_DEFAULT_USER, CLIENT_B, 0, NOT_LISTED, NOT_LISTED, USER_1},
    {ASK_DEFAULT_USER, CLIENT_C, 0, NOT_LISTED, NOT_LISTED, USER_2},
};
static const StoredAnswer revoked[] = {
    {ASK_ACCOUNTS, CLIENT_C, 0, NOT_LISTED, LISTED_AS_DEFAULT, NULL},
    {ASK_DEFAULT_USER, CLIENT_A, ZEL_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT, NOT_LISTED,
     NOT_LISTED, NULL},
    {ASK_DEFAULT_USER, CLIENT_B, ZEL_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT, NOT_LISTED,
     NOT_LISTED, NULL},
    {ASK_DEFAULT_USER, CLIENT_C, 0, NOT_LISTED, NOT_LISTED, USER_2},
    {ASK_DEVICE_ID, NULL, 0, NOT_LISTED, NOT_LISTED, NULL},
};
static const StoredAnswer allOut[] = {
    {ASK_ACCOUNTS, CLIENT_C, ZEL_ERROR_IN_FETCH_USER_ACCOUNTS, NOT_LISTED, NOT_LISTED, NULL},
    {ASK_DEFAULT_USER, CLIENT_C, ZEL_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT, NOT_LISTED,
     NOT_LISTED, NULL},
    /* The device id is the machine's and stays. */
    {ASK_DEVICE_ID, NULL, 0, NOT_LISTED, NOT_LISTED, NULL},
};

static const struct {
  const StoredAnswer* answers; /* the phase's questions */
  size_t count;                /* how many */
} phases[PHASE_COUNT] = {
    [PHASE_SIGNED_IN] = {signedIn, sizeof signedIn / sizeof signedIn[0]},
    [PHASE_OUT_OF_A] = {outOfA, sizeof outOfA / sizeof outOfA[0]},
    [PHASE_REVOKED] = {revoked, sizeof revoked / sizeof revoked[0]},
    [PHASE_ALL_OUT] = {allOut, sizeof allOut / sizeof allOut[0]},
};

/* How the account list shows the user: the UserData entry holding its GUID. */
static Listing listingOf(const char* accounts, const char* user) {
  char id[128];
  snprintf(id, sizeof id, "<UserID>%s</UserID>", user);
  for (const char* entry = strstr(accounts, "<UserData"); entry != NULL;
       entry = strstr(entry + 1, "<UserData")) {
    const char* end = strstr(entry, "</UserData>");
    const char* tagEnd = strchr(entry, '>');
    if (end == NULL || tagEnd == NULL) break;
    const char* found = memmem(entry, (size_t)(end - entry), id, strlen(id));
    if (found == NULL) continue;
    bool isDefault = memmem(entry, (size_t)(tagEnd - entry), "default=\"true\"", 14) != NULL;
    return isDefault ? LISTED_AS_DEFAULT : LISTED;
  }
  return NOT_LISTED;
}

static bool holdsNoSecret(const char* text) {
  for (size_t i = 0; i < sizeof secretCores / sizeof secretCores[0]; ++i) {
    if (contains(text, secretCores[i])) {
      fprintf(stderr, "a secret (%.6s...) in a handed-out text\n", secretCores[i]);
      return false;
    }
  }
  return true;
}

/* Asks the store the phase's questions; every text goes back through
 * ZEL_releaseData. */
static void checkStored(ZELRef ref, int phase) {
  for (size_t i = 0; i < phases[phase].count; ++i) {
    const StoredAnswer* expected = &phases[phase].answers[i];
    char* text = NULL;
    int status = -1;
    unsigned int type = 0;
    if (expected->question == ASK_ACCOUNTS) {
      status = zel.fetchAccounts(ref, expected->client, &text);
    } else if (expected->question == ASK_DEFAULT_USER) {
      status = zel.fetchDefaultUserInfo(ref, expected->client, &text);
      type = 1;
    } else {
      status = zel.getDeviceID(ref, &text);
      type = 2;
    }
    if (status != expected->status)
      fprintf(stderr, "phase %d, question %zu: status %d, not %d\n", phase, i, status,
              expected->status);
    CHECK(status == expected->status);
    if (status != 0) {
      CHECK(text == NULL);
      continue;
    }
    CHECK(text != NULL);
    if (text == NULL) continue;
    CHECK(holdsNoSecret(text));
    CHECK(!contains(text, "<DeviceToken") && !contains(text, "<AccessToken") &&
          !contains(text, "<RefreshToken"));
    if (expected->question == ASK_ACCOUNTS) {
      CHECK(strncmp(text, "<UserAccounts>", 14) == 0 && contains(text, "</UserAccounts>"));
      CHECK(listingOf(text, USER_1) == expected->user1);
      CHECK(listingOf(text, USER_2) == expected->user2);
      CHECK(contains(text, "<SAOList>") && contains(text, "VX-CLOUD"));
    } else if (expected->question == ASK_DEFAULT_USER) {
      char id[128];
      snprintf(id, sizeof id, "<UserID>%s</UserID>", expected->user);
      CHECK(contains(text, id));
      CHECK(contains(text, "<Email>robin.road@example.test</Email>") ||
            contains(text, "<Email>sam.road@example.test</Email>"));
      CHECK(!contains(text, "<SAOList") && !contains(text, "default="));
    } else {
      CHECK(sameText(text, DEVICE_ID));
    }
    CHECK(zel.releaseData(ref, type, &text) == 0);
    CHECK(text == NULL);
  }
}

/* The same questions from a second process with this HOME. */
static void checkStoredElsewhere(const char* library, int phase) {
  char phaseText[16];
  snprintf(phaseText, sizeof phaseText, "%d", phase);
  char* const arguments[] = {"host_road", "--observe", (char*)library, phaseText, NULL};
  pid_t child;
  int spawned = posix_spawn(&child, "/proc/self/exe", NULL, NULL, arguments, environ);
  CHECK(spawned == 0);
  if (spawned != 0) return;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fprintf(stderr, "the second process saw other data in phase %d\n", phase);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

static void checkPhase(ZELRef ref, const char* library, int phase) {
  checkStored(ref, phase);
  checkStoredElsewhere(library, phase);
}

/* ---- The stand-in's answers. */

static char* profileReply(const char* user, const char* email, const char* tokens) {
  char* reply = NULL;
  if (asprintf(&reply,
               "{\"userId\":\"%s\",\"first_name\":\"Robin\",\"last_name\":\"Road\","
               "\"name\":\"Robin Road\",\"email\":\"%s\",\"countryCode\":\"DE\","
               "\"displayName\":\"Robin R.\",\"mrktPermEmail\":\"false\",\"mrktPerm\":\"true\","
               "%s,\"token_type\":\"bearer\",\"expires_in\":3600,"
               "\"serviceAccounts\":[{\"ident\":\"SAO-1001\",\"serviceCode\":\"VX-CLOUD\","
               "\"serviceStatus\":\"ACTIVE\",\"serviceLevel\":\"STANDARD\"}]}",
               user, email, tokens) < 0)
    return NULL;
  return reply;
}

/* The raw request number, its request line and body checked by the caller. */
typedef struct {
  char* raw;  /* the whole request */
  char* line; /* its request line */
} Recorded;

static Recorded lastRequest(int expectedCount) {
  Recorded recorded = {NULL, NULL};
  CHECK(standInRequestCount() == expectedCount);
  recorded.raw = standInRequest(expectedCount);
  recorded.line = requestLine(recorded.raw);
  CHECK(recorded.raw != NULL && recorded.line != NULL);
  return recorded;
}

static void freeRecorded(Recorded* recorded) {
  free(recorded->raw);
  free(recorded->line);
}

/* Scripts the stand-in's answer to the coming request; the requests before it. */
static int scriptOne(const char* reply) {
  RoadReply replies[] = {{200, reply}};
  CHECK(standInScript(replies, 1));
  return standInRequestCount();
}

/* After a request start that gave started: waits for its callback, checks
 * its status and text and hands back the request the stand-in recorded for it
 * (the one after before), or nothing when before is -1. */
static Recorded finish(RoadSession* session, int started, int expectedStatus,
                       const char* expectedText, int before) {
  Recorded recorded = {NULL, NULL};
  if (started != 0) fprintf(stderr, "the request did not start: %d\n", started);
  CHECK(started == 0);
  if (started != 0) return recorded;
  int status = -1;
  char* text = NULL;
  CHECK(awaitResult(session, &status, &text));
  if (status != expectedStatus) fprintf(stderr, "status %d, not %d\n", status, expectedStatus);
  CHECK(status == expectedStatus);
  CHECK(sameText(text, expectedText));
  free(text);
  if (before >= 0) recorded = lastRequest(before + 1);
  return recorded;
}

/* Each form field of the table has the value. */
typedef struct {
  const char* name;  /* field name */
  const char* value; /* decoded value */
} FormValue;

static void checkForm(const char* form, const FormValue* values, size_t count) {
  if (form == NULL) return; /* no request: already counted */
  const char* names[16];
  for (size_t i = 0; i < count && i < 16; ++i) {
    names[i] = values[i].name;
    char* value = formField(form, values[i].name);
    if (!sameText(value, values[i].value))
      fprintf(stderr, "field %s: %s, not %s\n", values[i].name, value ? value : "(none)",
              values[i].value);
    CHECK(sameText(value, values[i].value));
    free(value);
  }
  CHECK(formFieldNames(form, names, count));
}

static void checkFormRequest(const Recorded* recorded, const char* path) {
  if (recorded->raw == NULL) return; /* no request: already counted */
  char expectedLine[256];
  snprintf(expectedLine, sizeof expectedLine, "POST %s HTTP/1.1", path);
  CHECK(sameText(recorded->line, expectedLine));
  char* type = requestField(recorded->raw, "Content-Type");
  CHECK(sameText(type, "application/x-www-form-urlencoded"));
  free(type);
}

/* ---- The road. */

/* The text with "&", "<" and ">" written as XML references. */
static char* xmlEscaped(const char* text) {
  char* out = malloc(strlen(text) * 5 + 1);
  if (out == NULL) return NULL;
  size_t length = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    const char* reference = *at == '&' ? "&amp;" : *at == '<' ? "&lt;" : *at == '>' ? "&gt;" : NULL;
    if (reference == NULL) {
      out[length++] = *at;
    } else {
      memcpy(out + length, reference, strlen(reference));
      length += strlen(reference);
    }
  }
  out[length] = '\0';
  return out;
}

static void signIn(ZELRef ref, RoadSession* session, const char* client, const char* user,
                   const char* email, const char* password, const char* deviceToken,
                   const char* tokenTag) {
  char* document = NULL;
  char* tokens = NULL;
  char* passwordText = xmlEscaped(password);
  CHECK(asprintf(&document,
                 "<qixArgs><userName>%s</userName><userPassword>%s</userPassword>"
                 "<clientId>%s</clientId><clientSecret>%s</clientSecret>"
                 "<deviceId>%s</deviceId><deviceName>Host road</deviceName>"
                 "<scope>%s</scope><locale>en_US</locale></qixArgs>",
                 email, passwordText, client, CLIENT_SECRET, DEVICE_ID, SCOPE) > 0);
  CHECK(asprintf(&tokens,
                 "\"device_token\":\"%s\",\"access_token\":\"atRoadSignIn%s\","
                 "\"refresh_token\":\"rtRoadSignIn%s\"",
                 deviceToken, tokenTag, tokenTag) > 0);
  char* reply = profileReply(user, email, tokens);
  int before = scriptOne(reply);
  Recorded recorded =
      finish(session, zel.KOBLogin(ref, document, onResult), USER_AUTH_SUCCESS, reply, before);
  checkFormRequest(&recorded, "/zel/login/v1/device");
  const FormValue form[] = {
      {"username", email},      {"password", password},
      {"client_id", client},    {"client_secret", CLIENT_SECRET},
      {"device_id", DEVICE_ID}, {"scope", SCOPE},
      {"locale", "en_US"},      {"device_name", "Host road"},
  };
  checkForm(requestBodyOf(recorded.raw), form, sizeof form / sizeof form[0]);
  freeRecorded(&recorded);
  free(reply);
  free(tokens);
  free(document);
  free(passwordText);
}

/* The user, the client and the e-mail address a request is for. */
typedef struct {
  const char* user;   /* user GUID */
  const char* client; /* client id */
  const char* email;  /* the user's address in the service's replies */
} RoadUser;

static const RoadUser robinOnA = {USER_1, CLIENT_A, "robin.road@example.test"};
static const RoadUser samOnC = {USER_2, CLIENT_C, "sam.road@example.test"};

/* One access token; the grant's form is checked. */
static void accessToken(ZELRef ref, RoadSession* session, const RoadUser* who,
                        const char* accessToken_, const char* refreshToken, const FormValue* form,
                        size_t formCount) {
  char* tokens = NULL;
  CHECK(asprintf(&tokens, "\"access_token\":\"%s\",\"refresh_token\":\"%s\"", accessToken_,
                 refreshToken) > 0);
  char* reply = profileReply(who->user, who->email, tokens);
  int before = scriptOne(reply);
  Recorded recorded = finish(
      session,
      zel.fetchAccessToken(ref, who->client, CLIENT_SECRET, who->user, NULL, SCOPE, onResult),
      USER_AUTH_SUCCESS, reply, before);
  checkFormRequest(&recorded, "/zel/token/v1");
  checkForm(requestBodyOf(recorded.raw), form, formCount);
  freeRecorded(&recorded);
  free(reply);
  free(tokens);
}

/* A sign-in key traded for tokens: the callback document carries them, the
 * store gets nothing and the session caches the refresh token. */
static void keySignIn(ZELRef ref, RoadSession* session) {
  const char* document =
      "<qixArgs><clientId>" CLIENT_C "</clientId><clientSecret>" CLIENT_SECRET
      "</clientSecret><key>" SIGN_IN_KEY "</key><scope>" SCOPE "</scope></qixArgs>";
  char* reply = profileReply(USER_2, "sam.road@example.test",
                             "\"access_token\":\"" KEY_ACCESS_TOKEN
                             "\",\"refresh_token\":\"" KEY_REFRESH_TOKEN "\"");
  int before = scriptOne(reply);
  CHECK(zel.fetchIDPResponseForKey(ref, document, onResult) == 0);
  int status = -1;
  char* text = NULL;
  CHECK(awaitResult(session, &status, &text));
  CHECK(status == USER_AUTH_SUCCESS);
  CHECK(contains(text, "<responseStatus>USER_AUTH_SUCCESS</responseStatus>"));
  CHECK(contains(text, "<UserID>" USER_2 "</UserID>"));
  CHECK(contains(text, "<AccessToken>" KEY_ACCESS_TOKEN "</AccessToken>") &&
        contains(text, "<RefreshToken>" KEY_REFRESH_TOKEN "</RefreshToken>"));
  CHECK(!contains(text, "<DeviceToken"));
  Recorded recorded = lastRequest(before + 1);
  checkFormRequest(&recorded, "/zel/token/v1");
  const FormValue form[] = {
      {"client_id", CLIENT_C},
      {"code", SIGN_IN_KEY},
      {"client_secret", CLIENT_SECRET},
      {"grant_type", "authorization_code"},
  };
  checkForm(requestBodyOf(recorded.raw), form, sizeof form / sizeof form[0]);
  char* cookie = requestField(recorded.raw, "Cookie");
  CHECK(contains(cookie, "client_id=" CLIENT_C));
  free(cookie);
  freeRecorded(&recorded);
  free(text);
  free(reply);
}

static void continueToken(ZELRef ref, RoadSession* session) {
  const char* reply =
      "{\"continue_token\":\"" CONTINUE_TOKEN "\",\"token_type\":\"continue\",\"expires_in\":300}";
  int before = scriptOne(reply);
  Recorded recorded =
      finish(session,
             zel.fetchContinueToken(ref, ACCESS_TOKEN_2, CLIENT_B, "oak-app2://landing", "openid",
                                    "code", "en_US", onResult),
             USER_AUTH_SUCCESS, reply, before);
  checkFormRequest(&recorded, "/zel/jumptoken/v1");
  const FormValue form[] = {
      {"bearer_token", ACCESS_TOKEN_2},
      {"target_client_id", CLIENT_B},
      {"target_redirect_uri", "oak-app2://landing"},
      {"target_scope", "openid"},
      {"target_response_type", "code"},
      {"locale", "en_US"},
  };
  checkForm(requestBodyOf(recorded.raw), form, sizeof form / sizeof form[0]);
  freeRecorded(&recorded);
}

/* A sign-out that the library answers without the service. */
static void signOutLocally(ZELRef ref, RoadSession* session, const char* user, const char* client,
                           int expectedStatus) {
  int before = standInRequestCount();
  finish(session, zel.logOutUserForClient(ref, user, client, onResult), expectedStatus, "", -1);
  CHECK(standInRequestCount() == before);
}

/* A revocation through revoke (or through a sign-out from the user's last
 * client); the device token goes percent-encoded into the query. */
static void revokeOnTheWire(ZELRef ref, RoadSession* session, const char* user, const char* client,
                            const char* deviceToken) {
  const char* reply = "{\"revoked\":\"device_token\"}";
  int before = scriptOne(reply);
  int started = client == NULL ? zel.revokeDeviceToken(ref, user, NULL, NULL, onResult)
                               : zel.logOutUserForClient(ref, user, client, onResult);
  Recorded recorded = finish(session, started, USER_AUTH_SUCCESS, reply, before);
  if (recorded.raw == NULL) return; /* no request: already counted */
  const char* prefix = "POST /zel/invalidate_token/v1?";
  const char* suffix = " HTTP/1.1";
  size_t length = recorded.line != NULL ? strlen(recorded.line) : 0;
  CHECK(length > strlen(prefix) + strlen(suffix) &&
        strncmp(recorded.line, prefix, strlen(prefix)) == 0 &&
        strcmp(recorded.line + length - strlen(suffix), suffix) == 0);
  if (length > strlen(prefix) + strlen(suffix)) {
    char* query = strndup(recorded.line + strlen(prefix), length - strlen(prefix) - strlen(suffix));
    const FormValue fields[] = {
        {"token_type", "device_token"}, {"token", deviceToken}, {"cascading", "all"}};
    checkForm(query, fields, 3);
    /* Its "+", "/" and "=" travel as %XX. */
    const char* raw = strstr(query, "&token=");
    CHECK(raw != NULL && strcspn(raw + 7, "+/=&") == strcspn(raw + 7, "&"));
    free(query);
  }
  char* bodyLength = requestField(recorded.raw, "Content-Length");
  CHECK(sameText(bodyLength, "0"));
  CHECK(sameText(requestBodyOf(recorded.raw), ""));
  free(bodyLength);
  freeRecorded(&recorded);
}

/* A product-version session: the PR address of the signed table beside this
 * executable names the stand-in under /pv, so a request shows where it went.
 * With a table the build's key does not accept, the session takes the
 * built-in address, which the road does not call. */
static void productVersionSession(const char* home, int port, bool tableSigned) {
  RoadSession session;
  initSession(&session);
  CHECK(zel.createRefForProductVersion(&session, "") == NULL);
  ZELRef ref = zel.createRefForProductVersion(&session, "ZELROAD-PR-7.0");
  CHECK(ref != NULL);
  /* The address the session took, as its log line names it. */
  char line[512], logPath[4200];
  if (tableSigned)
    snprintf(line, sizeof line, "LEID:ZELROAD-PR-7.0 and endpoint:https://127.0.0.1:%d/pv\n", port);
  else
    snprintf(line, sizeof line, "LEID:ZELROAD-PR-7.0 and endpoint:https://%s\n",
             ZEL_PREPRODUCTION_HOST);
  snprintf(logPath, sizeof logPath, "%s/Library/Logs/Silvo.log", home);
  char* log = readWholeFile(logPath);
  if (!contains(log, line)) fprintf(stderr, "no log line ending in %s", line);
  CHECK(contains(log, line));
  free(log);
  if (ref != NULL && tableSigned) {
    const char* reply = "{\"continue_token\":\"ctRoadTable\",\"expires_in\":300}";
    int before = scriptOne(reply);
    Recorded recorded = finish(&session,
                               zel.fetchContinueToken(ref, "atRoadTableBearer", CLIENT_B, NULL,
                                                      NULL, NULL, NULL, onResult),
                               USER_AUTH_SUCCESS, reply, before);
    CHECK(recorded.raw == NULL || sameText(recorded.line, "POST /pv/zel/jumptoken/v1 HTTP/1.1"));
    freeRecorded(&recorded);
  }
  if (ref != NULL) CHECK(zel.releaseRef(&ref) == 0);
  CHECK(session.calls == session.started);
  destroySession(&session);
}

static void road(const char* library, const char* home, int port, bool tableSigned) {
  productVersionSession(home, port, tableSigned);

  char host[64];
  snprintf(host, sizeof host, "127.0.0.1:%d", port);
  RoadSession session;
  initSession(&session);
  ZELRef ref = zel.createRefEx(&session, host);
  CHECK(ref != NULL);
  if (ref == NULL) return;

  /* Nobody signed in yet. */
  char* text = (char*)"untouched";
  CHECK(zel.fetchAccounts(ref, CLIENT_A, &text) == ZEL_ERROR_IN_FETCH_USER_ACCOUNTS);
  CHECK(zel.getDeviceID(ref, &text) == ZEL_ERROR_DEVICE_ID_NOT_PRESENT);
  CHECK(sameText(text, "untouched"));
  /* Remembered, so each request saves them: the scan shows they stay hidden. */
  CHECK(zel.setSessionProxy(ref, "road-proxy-user", PROXY_PASSWORD, true) == 0);

  signIn(ref, &session, CLIENT_A, USER_1, "robin.road@example.test", PASSWORD_1, DEVICE_TOKEN_1,
         "One");
  signIn(ref, &session, CLIENT_C, USER_2, "sam.road@example.test", PASSWORD_2, DEVICE_TOKEN_2,
         "Two");
  /* The sign-in left the session without a refresh token: the device token. */
  const FormValue deviceGrant[] = {
      {"grant_type", "device"}, {"device_id", DEVICE_ID},         {"device_token", DEVICE_TOKEN_1},
      {"client_id", CLIENT_A},  {"client_secret", CLIENT_SECRET}, {"scope", SCOPE},
  };
  accessToken(ref, &session, &robinOnA, ACCESS_TOKEN_1, REFRESH_TOKEN_1, deviceGrant, 6);
  /* Same user, client and scope: the refresh token the first grant brought. */
  const FormValue refreshGrant[] = {
      {"grant_type", "refresh_token"},
      {"redirect_uri", "oak-app1://path"},
      {"client_id", CLIENT_A},
      {"client_secret", CLIENT_SECRET},
      {"refresh_token", REFRESH_TOKEN_1},
      {"scope", SCOPE},
  };
  accessToken(ref, &session, &robinOnA, ACCESS_TOKEN_2, REFRESH_TOKEN_2, refreshGrant, 6);
  keySignIn(ref, &session);
  /* The key's refresh token now stands in the session for the second user. */
  const FormValue keyRefreshGrant[] = {
      {"grant_type", "refresh_token"},
      {"redirect_uri", "oak-app1://path"},
      {"client_id", CLIENT_C},
      {"client_secret", CLIENT_SECRET},
      {"refresh_token", KEY_REFRESH_TOKEN},
      {"scope", SCOPE},
  };
  accessToken(ref, &session, &samOnC, "atRoadSamGrant7Pe2", "rtRoadSamGrant2Wn6", keyRefreshGrant,
              6);
  continueToken(ref, &session);
  CHECK(zel.setUserAsDefault(ref, USER_1, CLIENT_B) == 0);
  checkPhase(ref, library, PHASE_SIGNED_IN);
  /* Default of A and B: only A's entry goes, the service is not asked. */
  signOutLocally(ref, &session, USER_1, CLIENT_A, USER_AUTH_SUCCESS);
  /* Not C's default user: nothing changes. */
  signOutLocally(ref, &session, USER_1, CLIENT_C, ZEL_ERROR_FAILURE);
  checkPhase(ref, library, PHASE_OUT_OF_A);
  revokeOnTheWire(ref, &session, USER_1, NULL, DEVICE_TOKEN_1);
  checkPhase(ref, library, PHASE_REVOKED);
  /* The first user is gone from the store and from the session's cache. */
  CHECK(zel.fetchAccessToken(ref, CLIENT_A, CLIENT_SECRET, USER_1, NULL, SCOPE, onResult) ==
        ZEL_ERROR_DEVICE_TOKEN_NOT_PRESENT);
  CHECK(zel.revokeDeviceToken(ref, USER_1, NULL, NULL, onResult) ==
        ZEL_ERROR_USER_DATA_NOT_PRESENT);
  CHECK(zel.logOutUserForClient(ref, USER_1, CLIENT_B, onResult) ==
        ZEL_ERROR_USER_DATA_NOT_PRESENT);
  CHECK(zel.setUserAsDefault(ref, USER_1, CLIENT_A) == ZEL_ERROR_USER_DATA_NOT_PRESENT);
  /* The second user's last client: the sign-out revokes. */
  revokeOnTheWire(ref, &session, USER_2, CLIENT_C, DEVICE_TOKEN_2);
  checkPhase(ref, library, PHASE_ALL_OUT);
  CHECK(zel.setUserAsDefault(ref, USER_2, CLIENT_C) == ZEL_ERROR_FAILURE);

  CHECK(zel.releaseRef(&ref) == 0);
  CHECK(ref == NULL);
  /* Release waited for every request: each started one called back once. */
  CHECK(session.calls == session.started);
  destroySession(&session);
}

/* ---- The secret scan over every file of HOME. */

static int secretsFound = 0;

static int scanFile(const char* path, const struct stat* info, int type, struct FTW* walk) {
  (void)walk;
  if (type != FTW_F || info->st_size <= 0) return 0;
  FILE* file = fopen(path, "rb");
  if (file == NULL) return 0;
  char* data = malloc((size_t)info->st_size);
  size_t size = data != NULL ? fread(data, 1, (size_t)info->st_size, file) : 0;
  fclose(file);
  for (size_t i = 0; data != NULL && i < sizeof secretCores / sizeof secretCores[0]; ++i) {
    if (memmem(data, size, secretCores[i], strlen(secretCores[i])) != NULL) {
      fprintf(stderr, "%s holds a secret (%.6s...)\n", path, secretCores[i]);
      ++secretsFound;
    }
  }
  free(data);
  return 0;
}

/* Creates the folder and the switch file that sets every log target to TRACE. */
static void logAtTrace(const char* home) {
  char path[4200];
  snprintf(path, sizeof path, "%s/Library", home);
  mkdir(path, 0700);
  snprintf(path, sizeof path, "%s/Library/Logs", home);
  mkdir(path, 0700);
  snprintf(path, sizeof path, "%s/Library/Logs/Silvo.trace", home);
  FILE* file = fopen(path, "w");
  CHECK(file != NULL);
  if (file != NULL) fclose(file);
}

static void* loadLibrary(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return NULL;
  }
  for (size_t i = 0; i < sizeof exportTable / sizeof exportTable[0]; ++i)
    *exportTable[i].slot = resolveExport(library, exportTable[i].name);
  return library;
}

static int observe(const char* libraryPath, int phase) {
  if (phase <= 0 || phase >= PHASE_COUNT) return 2;
  void* library = loadLibrary(libraryPath);
  if (library == NULL || hostFailures != 0) return 1;
  ZELRef ref = zel.createRefEx(NULL, "127.0.0.1:9");
  CHECK(ref != NULL);
  if (ref != NULL) {
    checkStored(ref, phase);
    CHECK(zel.releaseRef(&ref) == 0);
  }
  return hostFailures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--observe") == 0) return observe(argv[2], atoi(argv[3]));
  if (argc != 4 || (strcmp(argv[3], "signed") != 0 && strcmp(argv[3], "unsigned") != 0)) {
    fprintf(stderr, "usage: %s libZELLib.so stand-in-folder signed|unsigned\n", argv[0]);
    return 2;
  }
  standInUse(argv[2]);
  int port = standInPort();
  if (port <= 0) {
    fprintf(stderr, "no stand-in port in %s\n", argv[2]);
    return 2;
  }
  char home[4096];
  makePrivateHome(home, sizeof home);
  logAtTrace(home);

  void* library = loadLibrary(argv[1]);
  if (library == NULL || hostFailures != 0) return 1;
  road(argv[1], home, port, strcmp(argv[3], "signed") == 0);
  CHECK(atomic_load(&foreignContexts) == 0);

  nftw(home, scanFile, 16, FTW_PHYS);
  CHECK(secretsFound == 0);
  /* The library stays mapped (nodelete), so this only drops the reference. */
  CHECK(dlclose(library) == 0);
  removeHomeWithLocks(home);

  if (hostFailures != 0) return 1;
  printf("host road passed\n");
  return 0;
}
