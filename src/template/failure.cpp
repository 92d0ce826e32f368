#include "template/failure.h"

#include "common/format.h"

namespace tmpl {

std::string render(const Failure& failure) {
  return common::textf(failure.form, failure.number, failure.message);
}

}  // namespace tmpl
