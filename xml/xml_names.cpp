/*
 * Defines the shared names once for every file that tests them.
 */
#include "xml/xml_names.h"

namespace yxxml {

const QName QN_IQ(NS_CLIENT, "iq");
const QName QN_TYPE("", "type");
const QName QN_ID("", "id");
const QName QN_FROM("", "from");
const QName QN_TO("", "to");

}  // namespace yxxml
