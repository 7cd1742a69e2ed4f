// Physical properties as functions of the point: the value of the
// property's expression in the material of the group of the element that
// holds the point.
#include "search.h"

namespace {

// The datum of the last (material, property) pair asked for: evaluations at
// many points of one region then do no string work. Materials and their
// data are made at parse time; destroying a material or a property clears
// the cache (mesh_property_cache_forget).
struct datum_cache_t {
  const material_t *material = nullptr;
  const physical_property_t *property = nullptr;
  property_data_t *datum = nullptr;
} last_datum;

// A miss is not remembered: a later MATERIAL line may still add the datum.
property_data_t *datum_of(material_t *material, physical_property_t *property) {
  if (last_datum.datum != nullptr && last_datum.material == material && last_datum.property == property)
    return last_datum.datum;
  property_data_t *datum = property->name != nullptr ? material->property_datums.find(property->name) : nullptr;
  if (datum != nullptr)
    last_datum = {material, property, datum};
  return datum;
}

}  // namespace

void mesh_property_cache_forget(const void *record) {
  if (record == last_datum.material || record == last_datum.property)
    last_datum = datum_cache_t{};
}

double mesh_interpolate_function_property(function_t *function, const double *x) {
  mesh_t *mesh = function->mesh;
  if (mesh == nullptr || mesh->n_nodes == 0)
    return 1.0;
  element_t *element = mesh_find_element(mesh, x);
  if (element == nullptr || element->physical_entity == nullptr || element->physical_entity->material == nullptr ||
      function->property == nullptr)
    return 0;
  property_data_t *datum = datum_of(element->physical_entity->material, function->property);
  if (datum == nullptr)
    return 0;
  // The expression reads the point through x, y and z, which keep these
  // values afterwards.
  var_t *const coordinates[3] = {zorvan_mesh.var_x, zorvan_mesh.var_y, zorvan_mesh.var_z};
  for (int m = 0; m < 3 && m < function->n_arguments; m++)
    if (coordinates[m] != nullptr && coordinates[m]->value != nullptr)
      *coordinates[m]->value = x[m];
  return zorvan_evaluate_expression(&datum->expr);
}
