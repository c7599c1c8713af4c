/* A host that loads the library and then sets OpenSSL up with a
 * configuration file of its own: the TLS policy of that file (a minimum
 * protocol of TLS 1.3) holds for the host's own contexts, and still holds
 * once a session of the library has been made and released. Exit 0 when it does.
 *   host_own_openssl_config <libZELLib.so> */
#define _GNU_SOURCE
#include <openssl/ssl.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "HostSupport.h"
#include "ZELLib.h"

static const char kConfig[] =
    "openssl_conf = host_init\n"
    "[host_init]\n"
    "ssl_conf = host_ssl\n"
    "[host_ssl]\n"
    "system_default = host_tls\n"
    "[host_tls]\n"
    "MinProtocol = TLSv1.3\n";

/* The minimum protocol of a new context, or -1 when none can be made. */
static long newContextMinimum(void) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == NULL) return -1;
  long minimum = SSL_CTX_get_min_proto_version(context);
  SSL_CTX_free(context);
  return minimum;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: host_own_openssl_config <libZELLib.so>\n");
    return 2;
  }
  char home[4096];
  makePrivateHome(home, sizeof home);
  void* library = openLibraryOrExit(argv[1]);

  char config[4200];
  snprintf(config, sizeof config, "%s/host-openssl.cnf", home);
  FILE* file = fopen(config, "w");
  if (file == NULL || fputs(kConfig, file) < 0 || fclose(file) != 0) return 2;
  OPENSSL_INIT_SETTINGS* settings = OPENSSL_INIT_new();
  CHECK(settings != NULL);
  if (settings == NULL) return 1;
  CHECK(OPENSSL_INIT_set_config_filename(settings, config) == 1);
  CHECK(OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, settings) == 1);
  OPENSSL_INIT_free(settings);
  CHECK(newContextMinimum() == TLS1_3_VERSION);

  ZELRef (*createRef)(void*, bool) =
      (ZELRef(*)(void*, bool))resolveExport(library, "ZEL_createRef");
  int (*releaseRef)(ZELRef*) = (int (*)(ZELRef*))resolveExport(library, "ZEL_releaseRef");
  if (createRef == NULL || releaseRef == NULL) return 1;
  ZELRef ref = createRef(NULL, true);
  CHECK(ref != NULL);
  if (ref != NULL) CHECK(releaseRef(&ref) == 0);
  CHECK(newContextMinimum() == TLS1_3_VERSION);

  removeHomeWithLocks(home);
  if (hostFailures == 0) printf("the host's TLS policy holds\n");
  return hostFailures == 0 ? 0 : 1;
}
