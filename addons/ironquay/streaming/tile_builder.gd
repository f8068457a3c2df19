extends RefCounted
## Builds one tile's nodes from the archives, off the main thread: the ground with a near and a far material,
## its liquids, its models and its world objects with their doodads. The nodes are not in the tree; the
## streamer adds them. Every shared asset the tile takes is listed in the result's "assets".

const Assets := preload("res://addons/ironquay/streaming/stream_assets.gd")
const GROUND_SHADER := preload("res://addons/ironquay/streaming/ground_layers.gdshader")
const TILE_YARDS := 533.33333
# The ground layers' textures share one size in their array; the sample and most clients use 256 or 512.
const MAX_LAYER_SIZE := 512
const TWO_SIDED := 4

var _mpq: MPQManager
var _assets: Assets
var _map := ""
var _far_size := 256
var _water: StandardMaterial3D


func _init(mpq: MPQManager, assets: Assets, map: String, far_size: int) -> void:
	_mpq = mpq
	_assets = assets
	_map = map
	_far_size = far_size
	_water = StandardMaterial3D.new()
	_water.albedo_color = Color(0.15, 0.35, 0.55, 0.7)
	_water.transparency = BaseMaterial3D.TRANSPARENCY_ALPHA
	_water.roughness = 0.15


func tile_name(key: Vector2i) -> String:
	return "World\\Maps\\%s\\%s_%d_%d.adt" % [_map, _map, key.x, key.y]


## {"tile", "node" (null when the tile cannot be read), "ground", "near", "far", "assets"}.
func build(key: Vector2i) -> Dictionary:
	var held: Array = []
	var result := {"tile": key, "node": null, "ground": null, "near": null, "far": null, "assets": held}
	var name := tile_name(key)
	var bytes := _mpq.read_file(name)
	var data: Dictionary = ADTLoader.new().load_ground_from_bytes(bytes) if not bytes.is_empty() else {}
	if data.is_empty() or data.get("ground", []).is_empty():
		_assets.warn_once("tile:" + name, "IronquayMapStreamer: tile %s cannot be read; skipped" % name)
		return result

	# First everything that needs no rendering resource, and the shared assets (which make their own).
	var albedo := _far_albedo(data, held)
	var splat := _splat_maps(data, held)
	var liquids: Array = []
	for surface in data.get("liquids", []):
		liquids.append(surface["arrays"])
	var models: Array = []  # [mesh, transforms]
	var placed := {}  # model name -> [Transform3D]
	var names: PackedStringArray = data.get("m2_names", PackedStringArray())
	for placement in data.get("m2_placements", []):
		if placement["name_id"] < 0 or placement["name_id"] >= names.size():
			continue
		var basis := Basis.from_euler(placement["rot"]).scaled(Vector3.ONE * placement["scale"])
		placed.get_or_add(names[placement["name_id"]], []).append(Transform3D(basis, placement["pos"]))
	for model in placed:
		models.append([_model(model, held), placed[model]])
	var objects: Array = []  # [built object, placement, [[mesh, transforms]] of its doodads]
	var object_names: PackedStringArray = data.get("wmo_names", PackedStringArray())
	for placement in data.get("wmo_placements", []):
		if placement["name_id"] < 0 or placement["name_id"] >= object_names.size():
			continue
		var built = _object(object_names[placement["name_id"]], held)
		if built != null:
			objects.append([built, placement, _doodads(built, placement, held)])

	_assets.render_lock.lock()
	var root := Node3D.new()
	root.name = "%s_%d_%d" % [_map, key.x, key.y]
	var ground := MeshInstance3D.new()
	ground.name = "Ground"
	ground.mesh = _surface_mesh([data["ground"]], null)
	root.add_child(ground)
	result["ground"] = ground
	result["far"] = _far_material(albedo)
	result["near"] = _near_material(splat, key)
	if not liquids.is_empty():
		var water := MeshInstance3D.new()
		water.name = "Liquids"
		water.mesh = _surface_mesh(liquids, _water)
		root.add_child(water)
	for model in models:
		_add_instances(root, model[0], model[1])
	for object in objects:
		root.add_child(_object_node(object[0], object[1], object[2]))
	_assets.render_lock.unlock()
	result["node"] = root
	return result


func _surface_mesh(surfaces: Array, material: Material) -> ArrayMesh:
	var mesh := ArrayMesh.new()
	for arrays in surfaces:
		mesh.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, arrays)
		if material:
			mesh.surface_set_material(mesh.get_surface_count() - 1, material)
	return mesh


# The far ground's albedo: the tile's layers baked into one image, from images decoded once for all tiles.
func _far_albedo(data: Dictionary, held: Array) -> Image:
	var cache := {}
	for name in data.get("textures", PackedStringArray()):
		cache[name] = _assets.image(name, held)
	var albedo: Image = ADTBaker.new().bake_tile_albedo(data, cache, "", _far_size)
	if albedo:
		albedo.generate_mipmaps()
	return albedo


func _far_material(albedo: Image) -> StandardMaterial3D:
	var material := StandardMaterial3D.new()
	material.roughness = 0.95
	if albedo:
		material.albedo_texture = ImageTexture.create_from_image(albedo)
	# The ground arrays' UVs span the tile once, as the bake lays the albedo out.
	material.texture_repeat = false
	return material


# What the near ground's shader reads: the splat maps and the array of the layers' textures; empty where
# the library has no splat maps or the tile no layers (its ground is then drawn from the albedo alone).
func _splat_maps(data: Dictionary, held: Array) -> Dictionary:
	if not ClassDB.class_has_method("ADTBaker", "get_splat_maps"):
		return {}
	var splat: Dictionary = ADTBaker.new().get_splat_maps(data)
	if splat.is_empty() or splat.get("alpha") == null:
		return {}
	var layers = _layer_array(splat["textures"], held)
	if layers == null:
		return {}
	splat["layers"] = layers
	return splat


# The near ground: the layers themselves, blended by the alpha maps in the shader.
func _near_material(splat: Dictionary, key: Vector2i) -> ShaderMaterial:
	if splat.is_empty():
		return null
	var material := ShaderMaterial.new()
	material.shader = GROUND_SHADER
	material.set_shader_parameter("layers", splat["layers"])
	material.set_shader_parameter("layer_indices", ImageTexture.create_from_image(splat["layer_indices"]))
	material.set_shader_parameter("alpha", ImageTexture.create_from_image(splat["alpha"]))
	material.set_shader_parameter("corner", Vector2(key) * TILE_YARDS)
	material.set_shader_parameter("tile_yards", TILE_YARDS)
	return material


# The layers' textures in one array, in the order of the tile's texture list, shared by every tile naming
# the same list; a texture that cannot be read is a grey layer.
func _layer_array(names: PackedStringArray, held: Array):
	if names.is_empty():
		return null
	var key := "layers:" + "|".join(names).to_lower()
	held.append(key)
	return _assets.acquire(key, func():
		var images: Array[Image] = []
		var side := 0
		var parts: Array = []
		for name in names:
			var image: Image = _assets.image(name, parts)
			images.append(image)
			if image:
				side = maxi(side, mini(MAX_LAYER_SIZE, maxi(image.get_width(), image.get_height())))
		side = maxi(side, 4)
		for i in images.size():
			var image: Image
			if images[i] == null:
				image = Image.create_empty(side, side, false, Image.FORMAT_RGBA8)
				image.fill(Color(0.5, 0.5, 0.5))
			else:
				image = images[i].duplicate()
				if image.is_compressed():
					image.decompress()
				image.convert(Image.FORMAT_RGBA8)
				image.clear_mipmaps()
				image.resize(side, side, Image.INTERPOLATE_CUBIC)
			image.generate_mipmaps()
			images[i] = image
		# The decoded images were needed only to fill the array.
		_assets.release(parts)
		_assets.render_lock.lock()
		var array := Texture2DArray.new()
		array.create_from_images(images)
		_assets.render_lock.unlock()
		return [array, []])


# A model's mesh, built once from its bytes and its first skin profile's; null when either cannot be read.
func _model(name: String, held: Array) -> Mesh:
	var key := "model:" + name.to_lower()
	held.append(key)
	return _assets.acquire(key, func():
		var parts: Array = []
		var skin := name.get_basename() + "00.skin"
		var loader := M2Loader.new()
		var model: Dictionary = loader.load_m2_from_bytes(_mpq.read_file(name), _mpq.read_file(skin))
		var surfaces: Array = loader.get_batch_surfaces(model) if not model.is_empty() else []
		var textures: Array = surfaces.map(func(surface): return _assets.texture(surface["texture"], parts))
		var mesh: ArrayMesh = null
		_assets.render_lock.lock()
		for i in surfaces.size():
			if mesh == null:
				mesh = ArrayMesh.new()
			var surface: Dictionary = surfaces[i]
			mesh.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, surface["arrays"])
			mesh.surface_set_material(i, _surface_material(textures[i], surface["blend_mode"],
					surface["render_flags"] & TWO_SIDED))
		_assets.render_lock.unlock()
		if mesh == null:
			_assets.warn_once(key, "IronquayMapStreamer: model %s cannot be read; skipped" % name)
		return [mesh, parts])


# A world object's group meshes (its liquids among them) and its dictionary, built once; null when the
# root cannot be read or nothing of it draws.
func _object(name: String, held: Array):
	var key := "object:" + name.to_lower()
	held.append(key)
	return _assets.acquire(key, func():
		var parts: Array = []
		var groups: Array = []
		var stem := name.get_basename()
		while _mpq.has_file("%s_%03d.wmo" % [stem, groups.size()]):
			groups.append(_mpq.read_file("%s_%03d.wmo" % [stem, groups.size()]))
		var loader := WMOLoader.new()
		var object: Dictionary = loader.load_wmo_from_bytes(_mpq.read_file(name), groups)
		var made: Array = []  # per group: [surfaces, their textures, liquid]
		for g in object.get("groups", []).size():
			if object["groups"][g].is_empty():
				continue
			var surfaces: Array = loader.get_group_surfaces(object, g)
			made.append([surfaces, surfaces.map(func(surface): return _assets.texture(surface["texture"], parts)),
					loader.get_group_liquid_surface(object, g)])
		var meshes: Array = []
		_assets.render_lock.lock()
		for group in made:
			var mesh := ArrayMesh.new()
			for i in group[0].size():
				var surface: Dictionary = group[0][i]
				mesh.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, surface["arrays"])
				mesh.surface_set_material(i, _surface_material(group[1][i], surface["blend_mode"],
						surface["flags"] & TWO_SIDED))
			var liquid: Dictionary = group[2]
			if not liquid.is_empty():
				mesh.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, liquid["arrays"])
				mesh.surface_set_material(mesh.get_surface_count() - 1, _water)
			if mesh.get_surface_count() > 0:
				meshes.append(mesh)
		_assets.render_lock.unlock()
		if meshes.is_empty():
			_assets.warn_once(key, "IronquayMapStreamer: world object %s cannot be read; skipped" % name)
			return [null, parts]
		return [{"meshes": meshes, "object": object}, parts])


# The doodads a placement shows, the default set's and its own set's, in the object's space: per model
# [mesh, transforms].
func _doodads(built: Dictionary, placement: Dictionary, held: Array) -> Array:
	var object: Dictionary = built["object"]
	var sets: Array = object.get("doodad_sets", [])
	var doodads: Array = object.get("doodad_placements", [])
	var placed := {}  # model name -> [Transform3D]
	var chosen := [0, placement["doodad_set"]] if placement["doodad_set"] != 0 else [0]
	for index in chosen:
		if index >= sets.size():
			continue
		var doodad_set: Dictionary = sets[index]
		for d in range(doodad_set["start"], mini(doodad_set["start"] + doodad_set["count"], doodads.size())):
			var doodad: Dictionary = doodads[d]
			var basis := Basis(doodad["rot"]).scaled(Vector3.ONE * doodad["scale"])
			placed.get_or_add(doodad["name"], []).append(Transform3D(basis, doodad["pos"]))
	var models: Array = []
	for model in placed:
		models.append([_model(model, held), placed[model]])
	return models


# A node per placement holding the object's groups and its doodads.
func _object_node(built: Dictionary, placement: Dictionary, doodads: Array) -> Node3D:
	var node := Node3D.new()
	node.position = placement["pos"]
	node.rotation = placement["rot"]
	for mesh in built["meshes"]:
		var group := MeshInstance3D.new()
		group.mesh = mesh
		node.add_child(group)
	for model in doodads:
		_add_instances(node, model[0], model[1])
	return node


# Blend mode 0 is opaque, 1 alpha-keyed, above that blended; two-sided surfaces are drawn from both sides.
func _surface_material(texture: Texture2D, blend_mode: int, two_sided: int) -> StandardMaterial3D:
	var material := StandardMaterial3D.new()
	material.albedo_texture = texture
	if blend_mode == 1:
		material.transparency = BaseMaterial3D.TRANSPARENCY_ALPHA_SCISSOR
	elif blend_mode > 1:
		material.transparency = BaseMaterial3D.TRANSPARENCY_ALPHA
	if two_sided:
		material.cull_mode = BaseMaterial3D.CULL_DISABLED
	return material


# One MeshInstance3D for a model placed once, one MultiMeshInstance3D for a model placed many times.
func _add_instances(parent: Node3D, mesh: Mesh, transforms: Array) -> void:
	if mesh == null:
		return
	if transforms.size() == 1:
		var single := MeshInstance3D.new()
		single.mesh = mesh
		single.transform = transforms[0]
		parent.add_child(single)
		return
	var multimesh := MultiMesh.new()
	multimesh.transform_format = MultiMesh.TRANSFORM_3D
	multimesh.mesh = mesh
	multimesh.instance_count = transforms.size()
	for i in transforms.size():
		multimesh.set_instance_transform(i, transforms[i])
	var instances := MultiMeshInstance3D.new()
	instances.multimesh = multimesh
	parent.add_child(instances)
