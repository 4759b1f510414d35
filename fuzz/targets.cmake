# SPDX-License-Identifier: GPL-3.0-or-later
# The fuzz targets and the libraries each one needs. Shared by the libFuzzer
# build (fuzz/CMakeLists.txt) and the replay test (tests/fuzz/CMakeLists.txt);
# the source of target T is fuzz/fuzz_T.cpp.
set(PSU_FUZZ_TARGETS reply transcript comfile textchecks scpi seqfile rpc http)
set(PSU_FUZZ_LIBS_reply psu)
set(PSU_FUZZ_LIBS_transcript protocol)
set(PSU_FUZZ_LIBS_comfile files)
set(PSU_FUZZ_LIBS_textchecks psu)
set(PSU_FUZZ_LIBS_scpi scpi)
set(PSU_FUZZ_LIBS_seqfile seq)
set(PSU_FUZZ_LIBS_rpc lan_codec)
set(PSU_FUZZ_LIBS_http lan_codec)
