select 1 into/* c */outfile '/x' -- into @x
# @y := 2
