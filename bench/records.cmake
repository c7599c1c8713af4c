# The profile store's merge of many service accounts against the first store
# of the same reply, and the account list against a raw select, decrypt and
# libxml2 parse of the same records; each measured in one run.
zel_add_bench(ProfileMergeBench SOURCES ProfileMergeBench.cpp LIBS zel_records zel_test_locks)
pkg_check_modules(BENCH_LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(BENCH_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(BENCH_CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
zel_add_bench(AccountListBench SOURCES AccountListBench.cpp
  LIBS zel_client zel_test_locks PkgConfig::BENCH_LIBXML2 PkgConfig::BENCH_SQLITE
  PkgConfig::BENCH_CRYPTOPP)
target_compile_definitions(AccountListBench PRIVATE ZEL_STORE_IV_CHAR='${ZEL_STORE_IV_CHAR}')
