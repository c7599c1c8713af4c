# The connector's request against a plain libcurl POST to the same local
# stand-in, and sixteen requests at once against one; needs the test peers.
if(TARGET zel_test_peers)
  pkg_check_modules(BENCH_CURL REQUIRED IMPORTED_TARGET libcurl)
  zel_add_bench(NetBench SOURCES NetBench.cpp LIBS zel_net zel_test_peers zel_test_locks PkgConfig::BENCH_CURL)
endif()
