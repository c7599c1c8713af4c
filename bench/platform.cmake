# The machine signature and an XML profile merge, each against its floor
# (one sysfs read; a bare libxml2 parse and write) in the same run.
zel_add_bench(PlatformBench SOURCES PlatformBench.cpp LIBS zel_xml)
pkg_check_modules(BENCH_LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
target_link_libraries(PlatformBench PRIVATE PkgConfig::BENCH_LIBXML2)
