// libvekudfs.so is assembled from the static archives of its folders.
