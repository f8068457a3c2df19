extends RefCounted
## The pieces the scene importers share, for one import: materials as the glTF export maps them (and the
## additive and modulating blends glTF lacks), textures found through the import's companions, the model
## meshes an import builds itself, and the water.

const Companions := preload("res://addons/ironquay/import/companions.gd")

## Render flag (models) and material flag (world objects) that draws both sides.
const TWO_SIDED := 4
## Blend modes: 0 opaque, 1 alpha-keyed, 2 blended, 3 and 4 added, 5 and 6 multiplied.
const BLEND_KEYED := 1
const BLEND_ADD_FIRST := 3
const BLEND_MUL_FIRST := 5
const BLEND_MUL_LAST := 6
const WATER_COLOUR := Color(0.15, 0.35, 0.55, 0.7)

var companions: Companions
var _textures := {}   # name -> Texture2D or null
var _materials := {}  # key -> StandardMaterial3D
var _models := {}     # name -> Mesh or null
var _scenes := {}     # name -> PackedScene or null
var _water: StandardMaterial3D
## One material per kind of material (blend, sides, repeat), kept by the importer from one import to the
## next: while it lives, the engine keeps that kind's shader, so later imports do not generate it again.
var _kinds_kept: Dictionary


func _init(found: Companions, kinds_kept: Dictionary = {}) -> void:
	companions = found
	_kinds_kept = kinds_kept


## A named texture: the project's own import of the file where the project holds it (so the scene follows
## its changes), else decoded from the client's archives into the scene.
func texture(name: String) -> Texture2D:
	if name.is_empty():
		return null
	if _textures.has(name):
		return _textures[name]
	var result: Texture2D = null
	var path := companions.find(name)
	if not path.is_empty():
		result = project_texture(path)
	if result != null:
		companions.note_used(path)
	else:
		var bytes := companions.read(name)
		var image: Image = BLPLoader.new().load_image_from_bytes(bytes) if not bytes.is_empty() else null
		if image != null:
			image.generate_mipmaps()
			result = ImageTexture.create_from_image(image)
		elif not bytes.is_empty():
			companions.note_missing(name)
	_textures[name] = result
	return result


## The project's import of a texture file, for a scene to refer to: the loaded texture where it is in memory,
## else a stand-in carrying only its path (the saved scene names the import; its pixels are never read
## here); null when the file has no usable import of its own.
static func project_texture(path: String) -> Texture2D:
	if ResourceLoader.has_cached(path):
		return ResourceLoader.get_cached_ref(path) as Texture2D
	var settings := ConfigFile.new()
	if settings.load(path + ".import") != OK or not settings.get_value("remap", "valid", true):
		return null
	var imported := str(settings.get_value("remap", "path", ""))
	if imported.is_empty() or not FileAccess.file_exists(imported):
		return null
	if str(settings.get_value("remap", "type", "")) != "CompressedTexture2D":
		# Imported by another importer: its own resource, loaded.
		return ResourceLoader.load(path, "Texture2D") as Texture2D
	var stand_in := CompressedTexture2D.new()
	# The path without the resource cache, so no one loading the texture is handed the empty stand-in.
	stand_in.set_path_cache(path)
	return stand_in


func material(texture_name: String, blend_mode: int, flags: int, repeat: bool = true) -> StandardMaterial3D:
	var key := "%s|%d|%d|%s" % [texture_name, blend_mode, flags & TWO_SIDED, repeat]
	if _materials.has(key):
		return _materials[key]
	var made := StandardMaterial3D.new()
	made.resource_name = texture_name.get_file().get_basename() if not texture_name.is_empty() else "untextured"
	made.albedo_texture = texture(texture_name)
	made.texture_repeat = repeat
	if blend_mode == BLEND_KEYED:
		made.transparency = BaseMaterial3D.TRANSPARENCY_ALPHA_SCISSOR
	elif blend_mode > BLEND_KEYED:
		made.transparency = BaseMaterial3D.TRANSPARENCY_ALPHA
		if blend_mode >= BLEND_ADD_FIRST and blend_mode < BLEND_MUL_FIRST:
			made.blend_mode = BaseMaterial3D.BLEND_MODE_ADD
		elif blend_mode >= BLEND_MUL_FIRST and blend_mode <= BLEND_MUL_LAST:
			made.blend_mode = BaseMaterial3D.BLEND_MODE_MUL
	if flags & TWO_SIDED:
		made.cull_mode = BaseMaterial3D.CULL_DISABLED
	_materials[key] = made
	_keep_kind(made, "%d|%d|%s" % [blend_mode, flags & TWO_SIDED, repeat])
	return made


## Keeps a bare copy of a material's kind (no texture, so no texture is held alive) with its shader made.
func _keep_kind(made: StandardMaterial3D, kind: String) -> void:
	if _kinds_kept.has(kind):
		return
	var bare := made.duplicate() as StandardMaterial3D
	bare.albedo_texture = null
	bare.get_rid()  # makes the kind's shader now
	_kinds_kept[kind] = bare


func water() -> StandardMaterial3D:
	if _water == null:
		_water = StandardMaterial3D.new()
		_water.resource_name = "water"
		_water.albedo_color = WATER_COLOUR
		_water.transparency = BaseMaterial3D.TRANSPARENCY_ALPHA
		_water.cull_mode = BaseMaterial3D.CULL_DISABLED
		_keep_kind(_water, "water")
	return _water


## A model's batches as one mesh, a surface per batch with its material; null when nothing can be drawn.
func model_mesh(loader: M2Loader, model: Dictionary, name: String) -> ArrayMesh:
	var mesh: ArrayMesh = null
	for surface in loader.get_batch_surfaces(model):
		if mesh == null:
			mesh = ArrayMesh.new()
			mesh.resource_name = name
		mesh.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, surface["arrays"])
		var flags: int = surface["texture_flags"]
		var made := material(surface["texture"], surface["blend_mode"], surface["render_flags"], flags & 3 != 0)
		mesh.surface_set_material(mesh.get_surface_count() - 1, made)
	return mesh


## A model the project does not hold, read from the client's archives with its first skin profile, both
## handed to the loader as bytes.
func archive_model(name: String) -> ArrayMesh:
	if _models.has(name):
		return _models[name]
	var mesh: ArrayMesh = null
	var stored := name
	if not companions.client_has(stored) and name.get_extension().to_lower() in ["mdx", "mdl"]:
		stored = name.get_basename() + ".m2"
	var model_bytes := companions.read(stored)
	if not model_bytes.is_empty():
		var skin_bytes := companions.read(stored.get_basename() + "00.skin")
		var loader := M2Loader.new()
		var model := loader.load_m2_from_bytes(model_bytes, skin_bytes, stored)
		if not model.is_empty():
			mesh = model_mesh(loader, model, name.replace("\\", "/").get_file().get_basename())
	_models[name] = mesh
	return mesh


## A placed asset: an instance of the project's own import of the file where the project holds it (so the
## scene follows its changes); null when it does not.
func project_scene(name: String, extensions: PackedStringArray) -> PackedScene:
	if _scenes.has(name):
		return _scenes[name]
	var scene := _find_scene(name, extensions)
	_scenes[name] = scene
	return scene


func _find_scene(name: String, extensions: PackedStringArray) -> PackedScene:
	var candidates := [name]
	for extension in extensions:
		if name.get_extension().to_lower() != extension:
			candidates.append(name.get_basename() + "." + extension)
	for candidate in candidates:
		var path := companions.find(candidate)
		if not path.is_empty() and ResourceLoader.exists(path, "PackedScene"):
			var scene := ResourceLoader.load(path, "PackedScene") as PackedScene
			if scene != null:
				companions.note_used(path)
				return scene
	return null


## Gives every node this import added the root as owner, so the packed scene keeps them; the nodes of an
## instance of another scene keep theirs, so the scene stores the instance, not a copy.
static func own(node: Node, root: Node) -> void:
	for child in node.get_children():
		if child.owner == null:
			child.owner = root
		own(child, root)


## Packs and saves the scene the way the engine's scene importer does, as binary .scn.
static func save_scene(root: Node, save_path: String) -> Error:
	own(root, root)
	var packed := PackedScene.new()
	var error := packed.pack(root)
	root.free()
	if error != OK:
		return error
	return ResourceSaver.save(packed, "%s.scn" % save_path)
