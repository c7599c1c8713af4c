/* A host that returns from main while sign-ins are still in flight: the
 * library is loaded with dlopen, forty ZEL_KOBLogin requests start against a
 * stand-in that answers slowly, and main returns at once, so the process
 * exits while workers connect, shake hands and wait. Exit 0 unless a check
 * failed or the exit itself crashed.
 *   host_exit_in_flight <libZELLib.so> <stand-in port>
 *   host_exit_in_flight --clean <home>   (removes a home folder with its log locks)
 * HOME is the caller's: run_exit_in_flight.sh gives every run its own. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "HostSupport.h"
#include "ZELLib.h"

enum { kSignIns = 40 };

static void onResult(int status, const char* text, void* context) {
  (void)status;
  (void)text;
  (void)context;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--clean") == 0)
    return removeHomeWithLocks(argv[2]) == 0 ? 0 : 1;
  if (argc != 3) {
    fprintf(stderr, "usage: host_exit_in_flight <libZELLib.so> <port>\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  ZELRef (*createRefEx)(void*, const char*) =
      (ZELRef(*)(void*, const char*))resolveExport(library, "ZEL_createRefEx");
  int (*KOBLogin)(ZELRef, const char*, ZELCallbackFn) =
      (int (*)(ZELRef, const char*, ZELCallbackFn))resolveExport(library, "ZEL_KOBLogin");
  if (createRefEx == NULL || KOBLogin == NULL) return 1;
  char host[64];
  snprintf(host, sizeof host, "127.0.0.1:%s", argv[2]);
  ZELRef ref = createRefEx(NULL, host);
  CHECK(ref != NULL);
  if (ref == NULL) return 1;
  const char* document =
      "<qixArgs><userName>ann@example.test</userName><userPassword>pw</userPassword>"
      "<clientId>exit-client</clientId><clientSecret>exit-secret</clientSecret>"
      "<deviceId>exit-device</deviceId><scope>openid</scope></qixArgs>";
  for (int i = 0; i < kSignIns; ++i) CHECK(KOBLogin(ref, document, onResult) == 0);
  /* No release and no wait: the host simply leaves. */
  return hostFailures == 0 ? 0 : 1;
}
