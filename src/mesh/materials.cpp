// Materials and physical properties: the records, the MATERIAL and
// PHYSICAL_PROPERTY keywords, and the functions they define (one per
// property, evaluated through the material of the group under a point, and
// one "material_property" per datum).
#include "mesh.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Returns 0 when the mesh has a dimension. Otherwise it pushes the hint first and then the error
// naming the mesh and property, and returns the result of that last push. Callers need this check
// because the dimension becomes the argument count of the functions they define.
int check_mesh_dimensions(const mesh_t *mesh, const char *property) {
  if (mesh->bulk_dimensions == 0) {
    zorvan_push_error_message("(the mesh is read only when the run reaches MESH, after this line: write DIMENSIONS 3 "
                              "for a solid, 2 for a plane problem)");
    return zorvan_push_error_message(
        "mesh '%s' has zero dimensions when defining property '%s', keyword DIMENSIONS is needed for MESH definition",
        zorvan_mesh_label(mesh), property);
  }
  return 0;
}

// A function of the point (x, y, z as many as the dimensions) whose argument
// variables are the module's own coordinates.
function_t *define_point_function(const char *name, int dimensions) {
  function_t *function = zorvan_define_function(name, dimensions);
  if (function == nullptr)
    return nullptr;
  // All point functions share this one module array, so it must not be treated as belonging to a
  // single function; the zero flag below records that it was not allocated for this one.
  function->var_argument = zorvan_mesh.xyz_args;
  function->var_argument_allocated = 0;
  return function;
}

}  // namespace

material_t *zorvan_get_material_ptr(const char *name) {
  return name != nullptr ? zorvan_mesh.materials.find(name) : nullptr;
}

material_t *zorvan_define_material(const char *name) {
  if (zorvan_mesh.materials.find(name) != nullptr) {
    zorvan_push_error_message("there already exists a material named '%s'", name);
    return nullptr;
  }
  auto material = std::make_unique<material_t>();
  // The record keeps its own copy, since callers pass the buffer of a local string.
  material->name = strdup(name);
  return zorvan_mesh.materials.insert(name, std::move(material));
}

// A null mesh means the main mesh, and having neither is an error. The checks for dimensions and
// for a duplicate name run before the function is defined, so a rejected property leaves no
// function behind.
physical_property_t *zorvan_define_physical_property(const char *name, mesh_t *mesh) {
  if (mesh == nullptr && (mesh = zorvan_mesh.main_mesh) == nullptr) {
    zorvan_push_error_message("physical properties can be given only after at least giving one mesh");
    return nullptr;
  }
  if (check_mesh_dimensions(mesh, name) != 0)
    return nullptr;
  if (zorvan_mesh.physical_properties.find(name) != nullptr) {
    zorvan_push_error_message("there already exists a property named '%s'", name);
    return nullptr;
  }
  function_t *function = define_point_function(name, mesh->bulk_dimensions);
  if (function == nullptr)
    return nullptr;
  auto record = std::make_unique<physical_property_t>();
  record->name = strdup(name);
  // The table takes over the record here; the raw pointer it returns is what the function and the
  // data refer to from now on.
  physical_property_t *property = zorvan_mesh.physical_properties.insert(name, std::move(record));
  function->type = ZORVAN_FUNCTION_MESH_PROPERTY;
  function->property = property;
  function->mesh = mesh;
  return property;
}

// Reached from both keywords, so the material and the property are created on demand, whichever is
// named first. The expression is parsed twice: once into the datum, and once into a separate
// algebraic function named material_property, for example "steel_E" for material steel and
// property E. The datum is inserted only at the end, so a failure before that discards it, while a
// material or property created on the way stays defined.
property_data_t *zorvan_define_property_data(const char *material_name, const char *property_name,
                                             const char *expression) {
  material_t *material = zorvan_get_material_ptr(material_name);
  if (material == nullptr && (material = zorvan_define_material(material_name)) == nullptr)
    return nullptr;
  physical_property_t *property = zorvan_mesh.physical_properties.find(property_name);
  // A material just created above has no mesh yet, so a null pointer may be passed here and the
  // property then falls back to the main mesh.
  if (property == nullptr && (property = zorvan_define_physical_property(property_name, material->mesh)) == nullptr)
    return nullptr;

  auto datum = std::make_unique<property_data_t>();
  datum->property = property;
  datum->material = material;
  if (zorvan_parse_expression(expression, &datum->expr) != 0)
    return nullptr;

  // Same fallback as for the property: the material's own mesh if it has one, else the main mesh.
  mesh_t *mesh = material->mesh != nullptr ? material->mesh : zorvan_mesh.main_mesh;
  if (mesh == nullptr) {
    zorvan_push_error_message("physical properties can be given only after at least giving one mesh");
    return nullptr;
  }
  if (check_mesh_dimensions(mesh, property_name) != 0)
    return nullptr;
  const std::string name = std::string(material_name) + "_" + property_name;
  // The function's arity follows the mesh the material lives on, so that a
  // material of a three-dimensional mesh takes x, y and z even when the main
  // mesh is planar.
  function_t *function = define_point_function(name.c_str(), mesh->bulk_dimensions);
  if (function == nullptr)
    return nullptr;
  function->type = ZORVAN_FUNCTION_ALGEBRAIC;
  if (zorvan_parse_expression(expression, &function->algebraic_expression) != 0)
    return nullptr;
  if (material->property_datums.find(property_name) != nullptr) {
    zorvan_push_error_message("property '%s' is given twice for material '%s'", property_name, material_name);
    return nullptr;
  }
  return material->property_datums.insert(property_name, std::move(datum));
}

// Reads a material name and then keyword or property-expression pairs until the tokens run out.
// "MATERIAL steel E 200 nu 0.3" gives steel two data and defines steel_E and steel_nu. A material
// that already exists is reopened, so its data can be spread over several lines.
int zorvan_mesh_parse_material(void) {
  std::string name;
  if (zorvan_parser_string(name) != 0)
    return -1;
  material_t *material = zorvan_get_material_ptr(name.c_str());
  if (material == nullptr && (material = zorvan_define_material(name.c_str())) == nullptr)
    return -1;
  if (zorvan_mesh.main_mesh == nullptr)
    return zorvan_push_error_message("MATERIAL before MESH");
  // Set before the loop because PHYSICAL_GROUP dereferences it. A reopened material also returns
  // to the main mesh unless its line has MESH again.
  material->mesh = zorvan_mesh.main_mesh;

  const char *token;
  while ((token = zorvan_get_next_token(nullptr)) != nullptr) {
    // Order matters: MESH affects only the groups and properties that follow it on the line.
    if (strcasecmp(token, "MESH") == 0) {
      std::string mesh_name;
      if (zorvan_parser_string(mesh_name) != 0)
        return -1;
      if ((material->mesh = zorvan_get_mesh_ptr(mesh_name.c_str())) == nullptr)
        return zorvan_push_error_message("undefined mesh '%s'", mesh_name.c_str());
    } else if (strcasecmp(token, "PHYSICAL_GROUP") == 0) {
      std::string group_name;
      if (zorvan_parser_string(group_name) != 0)
        return -1;
      // The group is requested with the mesh's bulk dimension, because a material belongs to
      // volumes in 3D and to surfaces in 2D.
      physical_entity_t *group = zorvan_define_physical_entity(group_name.c_str(), material->mesh,
                                                              material->mesh->bulk_dimensions);
      if (group == nullptr)
        return -1;
      group->material = material;
    } else {
      // Any token that is not a keyword is taken as a property name. It is copied because the
      // parser is called again for the expression before the name is used.
      const std::string property = token;
      std::string expression;
      if (zorvan_parser_string(expression) != 0)
        return -1;
      if (zorvan_define_property_data(name.c_str(), property.c_str(), expression.c_str()) == nullptr)
        return -1;
    }
  }
  return 0;
}

// The mirror image of MATERIAL: one property, then material-expression pairs. "PHYSICAL_PROPERTY k
// steel 50 copper 400" stores k in both materials and defines steel_k and copper_k. An existing
// property is reused; a new one is tied to the main mesh, so a mesh must already exist.
int zorvan_mesh_parse_physical_property(void) {
  std::string name;
  if (zorvan_parser_string(name) != 0)
    return -1;
  if (zorvan_mesh.physical_properties.find(name) == nullptr &&
      zorvan_define_physical_property(name.c_str(), nullptr) == nullptr)
    return -1;
  const char *token;
  while ((token = zorvan_get_next_token(nullptr)) != nullptr) {
    const std::string material = token;
    std::string expression;
    if (zorvan_parser_string(expression) != 0)
      return -1;
    if (zorvan_define_property_data(material.c_str(), name.c_str(), expression.c_str()) == nullptr)
      return -1;
  }
  return 0;
}
