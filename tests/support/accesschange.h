#pragma once

#include <QString>

namespace testenv {

// Changes who may do what with a file or folder for the guard's life:
// `change` is either a mode in octal ("0777"), set with chmod, or entries of
// its access control list in setfacl's form ("u:nobody:rw", "g:daemon:rwx",
// "u:nobody:rw,m::r"), added with `setfacl -m` as an administrator or the
// owner would. The guard removes the list's extra entries and puts the
// permissions back.
class AccessChange
{
public:
    AccessChange(const QString& path, const QString& change);
    ~AccessChange();
    AccessChange(const AccessChange&) = delete;
    AccessChange& operator=(const AccessChange&) = delete;

    // Empty when the change was made, else what went wrong.
    QString error() const { return failure; }

private:
    QString path;
    bool examined = false;
    unsigned int mode = 0;
    bool acl = false;
    QString failure;
};

} // namespace testenv
