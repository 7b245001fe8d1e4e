// The dataset contract suite over the in-memory test store.
#include "DataSetContract.h"
#include "MemoryStore.h"

namespace ostrel::test {

namespace {
MemoryStoreFiller TheMemoryStoreFiller;
}

INSTANTIATE_TEST_SUITE_P(Store, DataSetContract, ::testing::Values(&TheMemoryStoreFiller),
                         FillerName());

}  // namespace ostrel::test
