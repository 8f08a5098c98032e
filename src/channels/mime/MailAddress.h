#pragma once

#include <QString>

namespace parcelwick::mime {

// One mailbox of an address list: the display name (empty when there is none) and the address
// as it goes into a header and onto the SMTP command line, without angle brackets.
struct MailAddress {
    QString name;
    QString address;

    friend bool operator==(const MailAddress &, const MailAddress &) = default;
};

} // namespace parcelwick::mime
