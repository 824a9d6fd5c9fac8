// The operand forms of an operation between a term and a term or a number:
// the one list that the declarations, the definitions and the Python
// registrations of the operator and relation families all expand.
#pragma once

namespace Tarvik {

// The number types an operand may take besides a term, in the order of
// declaration and registration. long and int become 64-bit integer
// constants, double and float double constants. X(Number, extra...) is
// expanded once per type.
#define TARVIK_NUMBER_TYPES(X, ...) \
  X(long, __VA_ARGS__) X(int, __VA_ARGS__) X(double, __VA_ARGS__) X(float, __VA_ARGS__)

// The nine operand forms, in the order of declaration and registration: two
// terms, then for each number type the term on the left and the number on
// the left. FORM(Left, Right, extra...) is expanded once per form.
#define TARVIK_OPERAND_FORMS(FORM, ...) \
  FORM(const Term&, const Term&, __VA_ARGS__) TARVIK_NUMBER_TYPES(TARVIK_NUMBER_FORMS_, FORM, __VA_ARGS__)
#define TARVIK_NUMBER_FORMS_(Number, FORM, ...) \
  FORM(const Term&, Number, __VA_ARGS__) FORM(Number, const Term&, __VA_ARGS__)

// The same lists as types, for code that expands them with templates.

template <typename... Types>
struct TypeList {};
// One form: the parameter types of one overload.
template <typename... Parameters>
struct Form {};

namespace forms_detail {
template <typename Ignored, typename... Types>
struct Tail {
  using type = TypeList<Types...>;
};
}  // namespace forms_detail

#define TARVIK_TYPE_ENTRY_(Type, ...) , Type
using NumberTypes = forms_detail::Tail<void TARVIK_NUMBER_TYPES(TARVIK_TYPE_ENTRY_, ~)>::type;
#undef TARVIK_TYPE_ENTRY_

class Term;
// The nine operand forms, each followed by the parameters Trailing (the
// name of a posted constraint, for instance).
#define TARVIK_FORM_ENTRY_(Left, Right, ...) , Form<Left, Right, Trailing...>
template <typename... Trailing>
using OperandForms = typename forms_detail::Tail<void TARVIK_OPERAND_FORMS(TARVIK_FORM_ENTRY_, ~)>::type;
#undef TARVIK_FORM_ENTRY_

}  // namespace Tarvik
