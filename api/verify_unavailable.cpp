// VerifyDisc where the readers it reads a disc through have no build.
#include <string>

#include "vekudfs/disc.h"

namespace vekudfs {

VerifyReport VerifyDisc(const std::string&, const VerifyOptions&) {
    throw Error(Error::Kind::Unavailable, "verify is not available in this build");
}

}  // namespace vekudfs
