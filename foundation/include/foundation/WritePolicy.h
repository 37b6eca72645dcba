#pragma once
// The host's rule for files that a page asks a module to write: the paths the user chose in
// the host's own dialogs. The host keeps it in its object registry under
// TypeName::IWritePolicy; modules ask it there at the moment of the write.

#include <string>

namespace Foundation {

class IWritePolicy {
public:
    virtual ~IWritePolicy() = default;
    // True when the user chose this file, or a folder that holds it. Any thread.
    virtual bool IsWritable(const std::string& utf8Path) = 0;
};

}  // namespace Foundation
