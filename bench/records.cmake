# The profile store's merge of many service accounts against the first store
# of the same reply, measured in one run.
zel_add_bench(ProfileMergeBench SOURCES ProfileMergeBench.cpp LIBS zel_records zel_test_locks)
