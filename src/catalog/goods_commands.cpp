#include "catalog/goods_commands.hpp"

#include "core/not_implemented.hpp"

namespace mibu {

Status run_goods_batch(const GoodsBatchArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

Status run_goods_categories(const GoodsCategoriesArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

Status run_goods_filters(const GoodsFiltersArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

Status run_goods_search(const GoodsSearchArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

Status run_goods_detail(const GoodsDetailArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

}  // namespace mibu
