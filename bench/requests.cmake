# A token request through ZEL_fetchAccessToken to its callback against a
# plain libcurl POST of the same grant to the same stand-in plus one SQLite
# write transaction of the profile's size. The stand-in comes with the tests.
if(TARGET zel_test_peers)
  pkg_check_modules(BENCH_CURL REQUIRED IMPORTED_TARGET libcurl)
  pkg_check_modules(BENCH_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
  zel_add_bench(TokenRequestBench SOURCES TokenRequestBench.cpp
    LIBS zel_client zel_test_peers zel_test_locks PkgConfig::BENCH_CURL PkgConfig::BENCH_SQLITE)
endif()
