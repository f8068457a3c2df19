extends Node3D

# Builds one terrain tile as a scene: the ground with its baked albedo, its liquids, and a marker at each
# model and world-object placement. Set CLIENT_DIR to a client (`ironquay sample client` writes a small one,
# whose tile this is). tests/cli/demo_scene.json makes the same library calls in the runner.
const CLIENT_DIR := "/path/to/client"
const LOCALE := "enUS"
const TILE := "World\\Maps\\SampleCoast\\SampleCoast_31_31.adt"

func _ready() -> void:
	var mpq := MPQManager.new()
	if mpq.open_client(CLIENT_DIR, LOCALE) == 0:
		return
	var adt := ADTLoader.new()
	var tile: Dictionary = adt.load_adt_from_bytes(mpq.read_file(TILE))
	var textures_dir := OS.get_user_data_dir() + "/extracted"
	for name in tile["textures"]:
		mpq.extract_file(name, textures_dir + "/" + name.replace("\\", "/"))
	var albedo: Image = ADTBaker.new().bake_tile_albedo(tile, {}, textures_dir, 1024)

	var ground := StandardMaterial3D.new()
	if albedo:
		ground.albedo_texture = ImageTexture.create_from_image(albedo)
	ground.texture_repeat = false
	var terrain := add_surface(adt.get_ground_mesh_arrays(tile), ground)
	var water := StandardMaterial3D.new()
	water.albedo_color = Color(0.15, 0.35, 0.55, 0.7)
	water.transparency = BaseMaterial3D.TRANSPARENCY_ALPHA
	for liquid in adt.get_liquid_surfaces(tile):
		add_surface(liquid["arrays"], water)
	for placement in tile["m2_placements"] + tile["wmo_placements"]:
		var marker := MeshInstance3D.new()
		marker.mesh = BoxMesh.new()
		marker.position = placement["pos"]
		marker.rotation = placement["rot"]
		add_child(marker)

	# The tile lies where the map puts it, thousands of yards from the origin: look at it from above.
	var centre := terrain.get_aabb().get_center()
	var camera := Camera3D.new()
	camera.far = 4000.0
	add_child(camera)
	camera.look_at_from_position(centre + Vector3(0, 350, 450), centre)
	var sun := DirectionalLight3D.new()
	add_child(sun)
	sun.look_at_from_position(centre, centre + Vector3(-1, -2, -1))

func add_surface(arrays: Array, material: Material) -> MeshInstance3D:
	var mesh := ArrayMesh.new()
	if not arrays.is_empty():
		mesh.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, arrays)
		mesh.surface_set_material(0, material)
	var instance := MeshInstance3D.new()
	instance.mesh = mesh
	add_child(instance)
	return instance
