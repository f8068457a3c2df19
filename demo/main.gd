extends Node3D

# Builds one terrain tile as a scene: the ground with its baked albedo, its liquids, and its models and world
# objects where the tile places them. Each model and world object is built once from the loaders' mesh arrays
# and instanced per placement (a MultiMeshInstance3D where one model stands many times). The client is the
# folder given on the command line after `--` as `--client DIR`, or else CLIENT_DIR (`ironquay sample client`
# writes a small one, whose tile this is). tests/cli/demo_scene.json makes the same library calls in the runner.
const CLIENT_DIR := "/path/to/client"
const LOCALE := "enUS"
const TILE := "World\\Maps\\SampleCoast\\SampleCoast_31_31.adt"

var mpq := MPQManager.new()
var extracted := OS.get_user_data_dir() + "/extracted"
var models := {}    # model name -> Mesh, or null when it cannot be read
var objects := {}   # world-object name -> {"meshes": [Mesh], "object": Dictionary}, or null
var textures := {}  # texture name -> Texture2D, or null

func _ready() -> void:
	if mpq.open_client(client_dir(), LOCALE) == 0:
		return
	var adt := ADTLoader.new()
	var tile: Dictionary = adt.load_adt_from_bytes(mpq.read_file(TILE))
	for name in tile["textures"]:
		mpq.extract_file(name, extracted + "/" + name.replace("\\", "/"))
	var albedo: Image = ADTBaker.new().bake_tile_albedo(tile, {}, extracted, 1024)

	var ground := StandardMaterial3D.new()
	if albedo:
		ground.albedo_texture = ImageTexture.create_from_image(albedo)
	ground.texture_repeat = false
	var terrain := add_surface(adt.get_ground_mesh_arrays(tile), ground)
	for liquid in adt.get_liquid_surfaces(tile):
		add_surface(liquid["arrays"], water_material())

	# Models: one MultiMeshInstance3D per model that stands more than once, its instances the placements.
	var placed := {}  # model name -> [Transform3D]
	for placement in tile["m2_placements"]:
		var name: String = tile["m2_names"][placement["name_id"]]
		var basis := Basis.from_euler(placement["rot"]).scaled(Vector3.ONE * placement["scale"])
		placed.get_or_add(name, []).append(Transform3D(basis, placement["pos"]))
	for name in placed:
		add_instances(self, model_mesh(name), placed[name])

	# World objects: the groups' meshes once per object, a node per placement holding them, with the doodads
	# of the placement's set and the default set in the object's space.
	for placement in tile["wmo_placements"]:
		var built = world_object(tile["wmo_names"][placement["name_id"]])
		if built == null:
			continue
		var node := Node3D.new()
		node.position = placement["pos"]
		node.rotation = placement["rot"]
		add_child(node)
		for mesh in built["meshes"]:
			var group := MeshInstance3D.new()
			group.mesh = mesh
			node.add_child(group)
		var doodads := {}  # model name -> [Transform3D]
		var sets: Array = built["object"]["doodad_sets"]
		for index in ([0, placement["doodad_set"]] if placement["doodad_set"] != 0 else [0]):
			if index >= sets.size():
				continue
			var doodad_set: Dictionary = sets[index]
			for d in range(doodad_set["start"], doodad_set["start"] + doodad_set["count"]):
				if d >= built["object"]["doodad_placements"].size():
					break
				var doodad: Dictionary = built["object"]["doodad_placements"][d]
				var basis := Basis(doodad["rot"]).scaled(Vector3.ONE * doodad["scale"])
				doodads.get_or_add(doodad["name"], []).append(Transform3D(basis, doodad["pos"]))
		for name in doodads:
			add_instances(node, model_mesh(name), doodads[name])

	# The tile lies where the map puts it, thousands of yards from the origin: look at it from above.
	var centre := terrain.get_aabb().get_center()
	var camera := Camera3D.new()
	camera.far = 4000.0
	add_child(camera)
	camera.look_at_from_position(centre + Vector3(0, 350, 450), centre)
	var sun := DirectionalLight3D.new()
	add_child(sun)
	sun.look_at_from_position(centre, centre + Vector3(-1, -2, -1))

func client_dir() -> String:
	var args := OS.get_cmdline_user_args()
	var at := args.find("--client")
	return args[at + 1] if at >= 0 and at + 1 < args.size() else CLIENT_DIR

# A model's mesh, built once: the loader reads the skin profile beside the model, so both are extracted.
func model_mesh(name: String) -> Mesh:
	if models.has(name):
		return models[name]
	var path := extracted + "/" + name.replace("\\", "/")
	var skin := name.get_basename() + "00.skin"
	var mesh: ArrayMesh = null
	if mpq.extract_file(name, path) and mpq.extract_file(skin, extracted + "/" + skin.replace("\\", "/")):
		var loader := M2Loader.new()
		var model := loader.load_m2(path)
		for surface in loader.get_batch_surfaces(model):
			if mesh == null:
				mesh = ArrayMesh.new()
			mesh.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, surface["arrays"])
			var material := surface_material(surface["texture"], surface["blend_mode"], surface["render_flags"] & 4)
			mesh.surface_set_material(mesh.get_surface_count() - 1, material)
	models[name] = mesh
	return mesh

# A world object's group meshes, built once from its root and the group files the archives hold.
func world_object(name: String):
	if objects.has(name):
		return objects[name]
	var groups := []
	var stem := name.get_basename()
	while mpq.has_file("%s_%03d.wmo" % [stem, groups.size()]):
		groups.append(mpq.read_file("%s_%03d.wmo" % [stem, groups.size()]))
	var loader := WMOLoader.new()
	var object := loader.load_wmo_from_bytes(mpq.read_file(name), groups)
	var meshes := []
	for g in groups.size():
		if object["groups"][g].is_empty():
			continue
		var mesh := ArrayMesh.new()
		for surface in loader.get_group_surfaces(object, g):
			mesh.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, surface["arrays"])
			var material := surface_material(surface["texture"], surface["blend_mode"], surface["flags"] & 4)
			mesh.surface_set_material(mesh.get_surface_count() - 1, material)
		var liquid := loader.get_group_liquid_surface(object, g)
		if not liquid.is_empty():
			mesh.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, liquid["arrays"])
			mesh.surface_set_material(mesh.get_surface_count() - 1, water_material())
		if mesh.get_surface_count() > 0:
			meshes.append(mesh)
	objects[name] = {"meshes": meshes, "object": object} if not meshes.is_empty() else null
	return objects[name]

# Blend mode 0 is opaque, 1 alpha-keyed, above that blended; flag 4 draws both sides.
func surface_material(texture: String, blend_mode: int, two_sided: int) -> StandardMaterial3D:
	var material := StandardMaterial3D.new()
	material.albedo_texture = texture_of(texture)
	if blend_mode == 1:
		material.transparency = BaseMaterial3D.TRANSPARENCY_ALPHA_SCISSOR
	elif blend_mode > 1:
		material.transparency = BaseMaterial3D.TRANSPARENCY_ALPHA
	if two_sided:
		material.cull_mode = BaseMaterial3D.CULL_DISABLED
	return material

func texture_of(name: String) -> Texture2D:
	if name.is_empty():
		return null
	if not textures.has(name):
		var image := BLPLoader.new().load_image_from_bytes(mpq.read_file(name.replace("/", "\\")))
		textures[name] = ImageTexture.create_from_image(image) if image else null
	return textures[name]

func water_material() -> StandardMaterial3D:
	var water := StandardMaterial3D.new()
	water.albedo_color = Color(0.15, 0.35, 0.55, 0.7)
	water.transparency = BaseMaterial3D.TRANSPARENCY_ALPHA
	return water

# One MeshInstance3D for a model placed once, one MultiMeshInstance3D for a model placed many times.
func add_instances(parent: Node3D, mesh: Mesh, transforms: Array) -> void:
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

func add_surface(arrays: Array, material: Material) -> MeshInstance3D:
	var mesh := ArrayMesh.new()
	if not arrays.is_empty():
		mesh.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, arrays)
		mesh.surface_set_material(0, material)
	var instance := MeshInstance3D.new()
	instance.mesh = mesh
	add_child(instance)
	return instance
